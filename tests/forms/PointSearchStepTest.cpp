// The step-by-step significant-point search window: the scroll bar sets the search limit and searches the
// four lists again, the labels follow, closing lifts the limit; the main window opens it only when linked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QScrollBar>
#include <vector>

#include "meteocore/Forms/frmMainQMet.h"
#include "meteocore/Forms/frmPointSearchStep.h"

namespace qm {
namespace {

struct StepRecorder {
    int32_t flyUp = 120;
    int32_t limit = -1;
    std::vector<int> searched;
    int refreshed = 0;

    TSpecPointStepLinks Links() {
        TSpecPointStepLinks l;
        l.FlyUpCount = [this] { return flyUp; };
        l.SetSearchLimit = [this](int32_t v) { limit = v; };
        l.SearchList = [this](int id) { searched.push_back(id); };
        l.RefreshTelegrams = [this] { ++refreshed; };
        return l;
    }
};

TEST(SpecPointStepWindow, ScrollBarLimitsAndSearchesAgain) {
    StepRecorder rec;
    {
        TDebugForm_SPstep window(rec.Links());
        EXPECT_EQ(window.TotalText(), "120");
        EXPECT_EQ(window.LimitText(), "NOT LIMITED");
        EXPECT_EQ(window.ScrollBar()->minimum(), -1);
        EXPECT_EQ(window.ScrollBar()->maximum(), 120);

        window.ScrollBar()->setValue(57);
        EXPECT_EQ(rec.limit, 57);
        EXPECT_EQ(window.LimitText(), "57");
        EXPECT_EQ(rec.searched, (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(rec.refreshed, 1);

        // The flight goes on: the scroll bar reaches further.
        rec.flyUp = 400;
        window.RefreshTotal();
        EXPECT_EQ(window.TotalText(), "400");
        EXPECT_EQ(window.ScrollBar()->maximum(), 400);

        window.ScrollBar()->setValue(-1);
        EXPECT_EQ(rec.limit, -1);
        EXPECT_EQ(window.LimitText(), "NOT LIMITED");
        EXPECT_EQ(rec.searched.size(), 8u);
        window.ScrollBar()->setValue(200);
        EXPECT_EQ(rec.limit, 200);
    }
    // Closing the window lets every search run to its end again.
    EXPECT_EQ(rec.limit, -1);
}

TEST(SpecPointStepWindow, MainWindowOpensItOnlyWhenLinked) {
    StepRecorder rec;
    TfrmMainQMet window(nullptr, true);
    EXPECT_EQ(window.ShowSpecPointStep(), nullptr);
    TSpecPointStepLinks partial = rec.Links();
    partial.SearchList = nullptr;
    window.SetSpecPointStepLinks(partial);
    EXPECT_EQ(window.ShowSpecPointStep(), nullptr);
    window.SetSpecPointStepLinks(rec.Links());
    TDebugForm_SPstep* step = window.ShowSpecPointStep();
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->windowTitle(), TDebugForm_SPstep::kCaption);
    EXPECT_EQ(window.ShowSpecPointStep(), step) << "asking again raises the same window";
    step->ScrollBar()->setValue(10);
    EXPECT_EQ(rec.limit, 10);
    step->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(rec.limit, -1);
}

}  // namespace
}  // namespace qm
