// Named attributes of a sounding: look-up rules, typed reads, fall-backs to options and samples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RecordsTestSupport.h"
#include "meteocore/base/Utf16.h"

namespace qm {
namespace {

using Attributes = test::RecordsFixture;

// Look-up ignores case, mnemonics are stored upper-case, and only the first 31 units count: a
// 40-unit key is stored cut to 31, any key sharing those 31 finds it, and a 30-unit prefix is a
// different key.
TEST_F(Attributes, FindIgnoresCaseAndLooksAtTheFirst31Units) {
    auto r = NewRecord();
    r->Att_Str_Set("znd:sn", "A1234");
    EXPECT_GE(r->AttsFind("ZND:SN"), 0);
    EXPECT_EQ(r->Att_Str_Get("Znd:Sn"), "A1234");
    // AttsByIndex is copied into a local value here, taking the index that AttsFind returned.
    const TMeteoDataRecordsAttribute a = r->AttsByIndex(r->AttsFind("znd:sn"));
    EXPECT_EQ(a.AttMnemonic, "ZND:SN") << "stored upper-case";
    EXPECT_EQ(a.AttName, "Серийный номер зонда");

    const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789WXYZ";
    r->AttrSet_VAR_Float(forty, 2.5);
    EXPECT_EQ(r->AttrGet_VAR_Float(forty.substr(0, 31) + "-other-tail", 0), 2.5);
    EXPECT_EQ(r->AttrGet_VAR_Float(forty.substr(0, 30), 0), 0) << "30 units are a different key";
    EXPECT_EQ(r->AttsByIndex(r->AttsFind(forty)).AttMnemonic, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    // A missing mnemonic gives -1 from AttsFind.
    EXPECT_EQ(r->AttsFind("no-such"), -1);
}

TEST_F(Attributes, KnownMnemonicsGetDisplayNames) {
    struct Case {
        const char* mnemo;
        const char* name;
    };
    // Known mnemonics get a display name whatever their case and unknown ones get an empty name;
    // on a fresh list every new element starts as udtBinary.
    for (const Case c : {Case{"znd:sn", "Серийный номер зонда"},
                         {"ZND:SENSN", "Серийный номер датчиков зонда"},
                         {"znd:mfd", "Дата изготовления зонда"},
                         {"znd:typ", "Тип используемого зонда"},
                         {"znd:other", ""}}) {
        SCOPED_TRACE(c.mnemo);
        TMeteoDataRecordsAttributes list;
        const int32_t i = list.AddElement(c.mnemo);
        EXPECT_EQ(list.Items[static_cast<size_t>(i)].AttName, c.name);
        EXPECT_EQ(list.Items[static_cast<size_t>(i)].DataType, udtBinary);
    }
}

TEST_F(Attributes, NumbersReadOnlyWhenTheSizeMatchesTheType) {
    auto r = NewRecord();
    struct Case {
        tudtfr type;
        std::vector<uint8_t> bytes;
        double flo;  // -1: the default
        int64_t integer;
    };
    const double dbl = 2.5;
    std::vector<uint8_t> dblBytes(8);
    std::memcpy(dblBytes.data(), &dbl, 8);
    // A number is read only when the byte count fits the type, and the bytes are little-endian, so
    // {0x34, 0x12} as Uint16 gives 0x1234; a short buffer, Single and WideString all return the
    // caller's default of -1.
    const Case cases[] = {
        {udtUint8, {200}, 200, 200},
        {udtUint16, {0x34, 0x12}, 0x1234, 0x1234},
        {udtUint32, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0, 4294967295},
        {udtInt16, {0xFE, 0xFF}, -2, -2},
        {udtInt32, {0xFF, 0xFF, 0xFF, 0xFF}, -1, -1},
        {udtInt64, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -3, -3},
        {udtDouble, dblBytes, 2.5, 2},     // rounded half to even
        {udtInt32, {0x05, 0x00}, -1, -1},  // type 4 with 2 bytes
        {udtUint8, {1, 2}, -1, -1},
        {udtDouble, {1, 2, 3, 4}, -1, -1},
        {udtSingle, {0, 0, 0x80, 0x3F}, -1, -1},  // Single is not among the readable types
        {udtWideString, {'1', 0}, -1, -1},
    };
    // The counter gives each case its own key, so every case stores a new attribute.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        const std::string key = "num" + std::to_string(n++);
        r->Att_Ptr_Set(key, c.bytes.data(), static_cast<int32_t>(c.bytes.size()), c.type);
        EXPECT_EQ(r->Att_Flo_Get(key, -1), c.flo);
        EXPECT_EQ(r->Att_Int_Get(key, -1), c.integer);
    }
    // Together with the 2.5 case, the integer read rounds halves to even: 2.5 gives 2 and 3.5
    // gives 4.
    r->AttrSet_VAR_Float("half", 3.5);
    EXPECT_EQ(r->Att_Int_Get("half", 0), 4);
    EXPECT_EQ(r->Att_Flo_Get("missing", 7.5), 7.5);
}

TEST_F(Attributes, Int64AndFloatAccessors) {
    auto r = NewRecord();
    // The terminate-reason getter only accepts an attribute stored as a 64-bit integer; the same
    // number stored as a float or a deleted attribute both give -1.
    r->AttrSet_VAR_int64("fly:TerminateReason", 3);
    EXPECT_EQ(r->AttrGet_FlyTermReasonID(), 3);
    EXPECT_EQ(r->AttrGet_VAR_int64("FLY:TERMINATEREASON", -5), 3);
    r->AttrSet_VAR_Float("fly:TerminateReason", 3.0);
    EXPECT_EQ(r->AttrGet_FlyTermReasonID(), -1) << "only a 64-bit integer counts";
    r->Att_Delete("fly:TerminateReason");
    EXPECT_EQ(r->AttrGet_FlyTermReasonID(), -1);

    // A Double is read from the first 8 bytes of a longer value too.
    std::vector<uint8_t> bytes(12, 0);
    const double v = -12.25;
    std::memcpy(bytes.data(), &v, 8);
    // AttrGet_VAR_Float reads the value even though it is tagged udtBinary and is 12 bytes long,
    // unlike Att_Flo_Get, which needs the exact size.
    r->Att_Ptr_Set("long", bytes.data(), 12, udtBinary);
    EXPECT_EQ(r->AttrGet_VAR_Float("long", 0), -12.25);
    // Seven bytes are too few for a double even under the udtDouble tag, so the default comes
    // back.
    r->Att_Ptr_Set("short", bytes.data(), 7, udtDouble);
    EXPECT_EQ(r->AttrGet_VAR_Float("short", 1.5), 1.5);
}

TEST_F(Attributes, WideStrings) {
    auto r = NewRecord();
    r->Att_Str_Set("sonde:type", "МРЗ-Н1");
    const TMeteoDataRecordsAttribute a = r->AttsByIndex(r->AttsFind("sonde:type"));
    // Six characters are stored as twelve bytes.
    EXPECT_EQ(a.DataType, udtWideString);
    EXPECT_EQ(a.DataSize(), 12) << "two bytes per unit, no terminator";
    EXPECT_EQ(r->Att_Str_Get("sonde:type"), "МРЗ-Н1");

    const uint8_t odd[] = {'A', 0, 'B'};
    // An odd byte count cannot hold whole two-byte units, so the read gives an empty string; a
    // binary value with an even count is also empty because the type is not a wide string.
    r->Att_Ptr_Set("odd", odd, 3, udtWideString);
    EXPECT_EQ(r->Att_Str_Get("odd"), "");
    r->Att_Ptr_Set("bin", odd, 2, udtBinary);
    EXPECT_EQ(r->Att_Str_Get("bin"), "");
}

TEST_F(Attributes, DeleteMovesTheLastAttributeIntoThePlace) {
    auto r = NewRecord();
    for (const char* k : {"a", "b", "c", "d"}) r->AttrSet_VAR_Float(k, 1);
    // Deleting B moves the last element D into B's slot, so the order becomes A, D, C rather than
    // A, C, D.
    r->Att_Delete("B");
    ASSERT_EQ(r->AttsCount(), 3);
    EXPECT_EQ(r->AttsByIndex(0).AttMnemonic, "A");
    EXPECT_EQ(r->AttsByIndex(1).AttMnemonic, "D");
    EXPECT_EQ(r->AttsByIndex(2).AttMnemonic, "C");
    r->Att_Delete("missing");
    EXPECT_EQ(r->AttsCount(), 3);
    // Deleting a missing name changes nothing, and an index past the end gives an element with an
    // empty mnemonic.
    EXPECT_EQ(r->AttsByIndex(7).AttMnemonic, "");
}

TEST_F(Attributes, SuccessHash) {
    auto r = NewRecord();
    // The first call with a new hash stores it under "SSA$" plus the key and returns false; the
    // same hash again returns true; a different hash returns false and replaces the stored one;
    // each key is kept separately.
    EXPECT_FALSE(r->SetOrCheckSuccessHash("kn04", "abc123"));
    EXPECT_TRUE(r->SetOrCheckSuccessHash("kn04", "abc123"));
    EXPECT_EQ(r->Att_Str_Get("SSA$kn04"), "abc123");
    EXPECT_FALSE(r->SetOrCheckSuccessHash("kn04", "other"));
    EXPECT_TRUE(r->SetOrCheckSuccessHash("kn04", "other"));
    EXPECT_FALSE(r->SetOrCheckSuccessHash("bufr", "other"));
}

TEST_F(Attributes, OptionFallbacks) {
    auto r = NewRecord();
    // A missing attribute falls back to the option when it is set and to the caller's default
    // otherwise; a stored attribute wins over both.
    EXPECT_EQ(r->AttrGet_VAR_Float_Opt_Def("st.x", 4.5), 4.5);
    opts().setflo("st.x", 8.25);
    EXPECT_EQ(r->AttrGet_VAR_Float_Opt_Def("st.x", 4.5), 8.25);
    r->AttrSet_VAR_Float("st.x", -1);
    EXPECT_EQ(r->AttrGet_VAR_Float_Opt_Def("st.x", 4.5), -1);

    EXPECT_EQ(r->Att_Str_Get_Opt_Def("st.name", "def"), "def");
    opts().setstr("st.name", "Долгопрудный");
    EXPECT_EQ(r->Att_Str_Get_Opt_Def("st.name", "def"), "Долгопрудный");
    r->AttrSet_VAR_Float("st.name", 1);
    // A string attribute stored as another type, or an empty string, falls back to the option.
    EXPECT_EQ(r->Att_Str_Get_Opt_Def("st.name", "def"), "Долгопрудный") << "another type falls back too";
    r->Att_Str_Set("st.name", "");
    EXPECT_EQ(r->Att_Str_Get_Opt_Def("st.name", "def"), "Долгопрудный") << "an empty string falls back";
    r->Att_Str_Set("st.name", "Архангельск");
    EXPECT_EQ(r->Att_Str_Get_Opt_Def("st.name", "def"), "Архангельск");
    const uint8_t odd[] = {'A', 0, 'B'};
    // An odd-length wide string is not treated as missing: the unreadable value comes back as an
    // empty string instead of the option.
    r->Att_Ptr_Set("st.name", odd, 3, udtWideString);
    EXPECT_EQ(r->Att_Str_Get_Opt_Def("st.name", "def"), "");
}

TEST_F(Attributes, OptionalValuesLookInAttributesThenOverridesThenOptions) {
    auto r = NewRecord();
    // The search order is attribute, then the record's overrides, then the options, and each block
    // below adds a higher source over the ones before it.
    opts().setflo("calc.k", 1.5);
    opts().setstr("calc.s", "store");
    EXPECT_EQ(r->GetOptionalDOREAsDouble("calc.k"), 1.5);
    EXPECT_EQ(r->GetOptionalDOREAsString("calc.s"), "store");

    TDORExtension k;
    k.Name = "calc.k";
    k.optType = dotFloat;
    const double kv = 2.5;
    // A float override is stored as the 8 bytes of a double.
    k.optData.resize(8);
    std::memcpy(k.optData.data(), &kv, 8);
    TDORExtension s;
    s.Name = "calc.s";
    s.optType = dotStr;
    s.optData = Utf8ToUtf16LeBytes("flight");
    r->DORoptExtensions.Items = {k, s};
    EXPECT_EQ(r->GetOptionalDOREAsDouble("calc.k"), 2.5);
    EXPECT_EQ(r->GetOptionalDOREAsString("calc.s"), "flight");

    r->AttrSet_VAR_Float("calc.k", 3.5);
    r->Att_Str_Set("calc.s", "attribute");
    EXPECT_EQ(r->GetOptionalDOREAsDouble("calc.k"), 3.5);
    EXPECT_EQ(r->GetOptionalDOREAsString("calc.s"), "attribute");
}

TEST_F(Attributes, GroundHeightAlsoSetsTheOptionALaterFlightInherits) {
    opts().setflo("bufr.h0-07-031", 150);
    auto first = NewRecord();
    // With no attribute set, the ground height comes from the option.
    EXPECT_EQ(first->AttrGet_OngroundInfoHeight(), 150);
    first->AttrSet_OngroundInfoHeight(187.5);
    EXPECT_EQ(first->AttrGet_OngroundInfoHeight(), 187.5);
    // Setting the ground height also writes the option, so a new record with no attribute of its
    // own reads 187.5.
    EXPECT_EQ(opts().getflo("bufr.h0-07-031"), 187.5);

    auto later = NewRecord();
    EXPECT_EQ(later->AttsFind("GI::Height"), -1);
    EXPECT_EQ(later->AttrGet_OngroundInfoHeight(), 187.5);
}

TEST_F(Attributes, ReadinessTemperatureZeroIsKeptHumidityZeroIsReplaced) {
    auto r = NewRecord();
    // With no samples and no attribute, both values are 0.
    EXPECT_EQ(r->AttrGet_OnReadyinfo_Temp(), 0) << "empty profile";
    EXPECT_EQ(r->AttrGet_OnReadyinfo_Humi(), 0);
    zpUniPacket p = ZeroRecord<zpUniPacket>();
    p.SRC.valTEMPgrad_radc = 14.5;
    p.SRC.valHUMpers_src = 63;
    r->AddElemData(p);
    // Without attributes, temperature comes from the radiation-corrected value and humidity from
    // the uncorrected one in the profile's first sample.
    EXPECT_EQ(r->AttrGet_OnReadyinfo_Temp(), 14.5);
    EXPECT_EQ(r->AttrGet_OnReadyinfo_Humi(), 63);

    r->AttrSet_VAR_Float("OSR.OnEn:Temp", 0);
    r->AttrSet_VAR_Float("OSR.OnEn:Humi", 0);
    // A stored temperature of 0 is used as it is, but a stored humidity of 0 falls back to the
    // sample's 63.
    EXPECT_EQ(r->AttrGet_OnReadyinfo_Temp(), 0);
    EXPECT_EQ(r->AttrGet_OnReadyinfo_Humi(), 63);

    r->AttrSet_VAR_Float("OSR.OnEn:Temp", 13);
    r->AttrSet_VAR_Float("OSR.OnEn:Humi", 70);
    EXPECT_EQ(r->AttrGet_OnReadyinfo_Temp(), 13);
    EXPECT_EQ(r->AttrGet_OnReadyinfo_Humi(), 70);

    // The ground values are where the operator's entries and flight files put them.
    r->FStation.valTEMPgrad_radc = 12;
    r->FStation.filtHUMpers = 75;
    // Ground errors are the readiness value minus the station value: 13 - 12 = 1 for temperature
    // and 70 - 75 = -5 for humidity.
    EXPECT_EQ(r->GetGrounErrorTemp(), 1);
    EXPECT_EQ(r->GetGrounErrorHymi(), -5);
}

TEST_F(Attributes, PreflightTimeFallsBackToStartThenNow) {
    auto r = NewRecord();
    clock_.now = 45100.25;
    // With no attribute and no start time, the clock's current time is used; a start time, then
    // the attribute, take precedence in that order.
    EXPECT_EQ(r->AttrGet_PreFlyInputTime(), 45100.25);
    r->FCollectStartTime = 45100.5;
    EXPECT_EQ(r->AttrGet_PreFlyInputTime(), 45100.5);
    r->AttrSet_VAR_Float("GI:preflytime", 45100.125);
    EXPECT_EQ(r->AttrGet_PreFlyInputTime(), 45100.125);
}

TEST_F(Attributes, FlyCountersDefaultToOne) {
    auto r = NewRecord();
    TFlyCounterRecord c = r->GetCurrentFlyCounters();
    // Both counters are 1 when their attributes are missing, and they are read from Int32
    // attributes when present.
    EXPECT_EQ(c.MeteoDateCounter, 1);
    EXPECT_EQ(c.MeteoRetryCounter, 1);
    const int32_t cnt = 217, retry = 2;
    r->Att_Ptr_Set("fly:cntrs", &cnt, 4, udtInt32);
    r->Att_Ptr_Set("fly:cntrr", &retry, 4, udtInt32);
    c = r->GetCurrentFlyCounters();
    EXPECT_EQ(c.MeteoDateCounter, 217);
    EXPECT_EQ(c.MeteoRetryCounter, 2);
}

TEST_F(Attributes, SondeTypeIsThePositionInTheDecodersList) {
    auto r = NewRecord();
    // Without a name list, or with no sonde:type attribute, the result is 0.
    EXPECT_EQ(r->AttGetSondeType(), 0) << "no decoder";
    env_.SondeTypeNames = [] {
        return std::vector<std::string>{"АК2-02", "МРЗ-3МК", "МРЗ-Н1", "И-2012", "РЗМ-2", "X6", "X7"};
    };
    EXPECT_EQ(r->AttGetSondeType(), 0) << "no attribute";
    r->Att_Str_Set("sonde:type", "МРЗ-Н1");
    // The result is the position in the list, so the third name gives 2 and the sixth gives 5; a
    // name found only from the seventh place on gives 0, and so does a name differing only in
    // case.
    EXPECT_EQ(r->AttGetSondeType(), 2);
    r->Att_Str_Set("sonde:type", "X6");
    EXPECT_EQ(r->AttGetSondeType(), 5);
    r->Att_Str_Set("sonde:type", "X7");
    EXPECT_EQ(r->AttGetSondeType(), 0) << "only the first six names count";
    r->Att_Str_Set("sonde:type", "мрз-н1");
    EXPECT_EQ(r->AttGetSondeType(), 0);
}

TEST_F(Attributes, ZeroKeepsAttributesUnlessAsked) {
    auto r = NewRecord();
    r->AttrSet_VAR_Float("keep", 1);
    // With a false second argument Zero keeps the attributes; passing true removes them all.
    r->Zero(true, false);
    EXPECT_EQ(r->AttsCount(), 1);
    r->Zero(true, true);
    EXPECT_EQ(r->AttsCount(), 0);
}

}  // namespace
}  // namespace qm
