// Translation of declared edit masks to Qt input masks, and the value texts of masked edits.
#include "meteocore/Forms/VclEditMask.h"

#include <algorithm>

#include "meteocore/base/Utf16.h"

namespace qm {

namespace {

// Decodes the whole UTF-8 text into code points so the mask can be indexed one character at a
// time. The loop relies on NextUtf8CodePoint moving pos past what it reads.
std::u32string CodePoints(std::string_view utf8) {
    std::u32string out;
    for (size_t pos = 0; pos < utf8.size();) out.push_back(NextUtf8CodePoint(utf8, pos));
    return out;
}

std::string Utf8(std::u32string_view cps) {
    std::string out;
    for (const char32_t c : cps) AppendUtf8(out, c);
    return out;
}

// Characters a Qt mask reads as mask characters; as literals they need a backslash.
bool IsQtMaskSpecial(char32_t c) {
    return std::u32string_view(U"AaNnXx90Dd#HhBb><![]{}\\").find(c) != std::u32string_view::npos;
}

// Writes the Qt mask text. Through the mask it refers to, it also writes one Literals entry per
// edit position, so that mask must outlive the builder.
class MaskBuilder {
  public:
    explicit MaskBuilder(TQtEditMask& m) : m_(m) {}

    void input(char32_t qtChar) {
        qt_.push_back(qtChar);
        m_.Literals.push_back(0);
    }
    void literal(char32_t c) {
        // Qt ends its mask at the first ";" whatever precedes it.
        if (c == U';') {
            m_.Unsupported.push_back("literal \";\" dropped");
            return;
        }
        if (IsQtMaskSpecial(c)) qt_.push_back(U'\\');
        qt_.push_back(c);
        m_.Literals.push_back(c);
    }
    // Case switches take no position in the edit, so Literals gets no entry and stays aligned with
    // the display text.
    void caseSwitch(char32_t qtChar) { qt_.push_back(qtChar); }
    const std::u32string& text() const { return qt_; }

  private:
    TQtEditMask& m_;
    std::u32string qt_;
};

}  // namespace

TQtEditMask VclEditMaskToQt(std::string_view vclMask, const TVclMaskSeparators& separators) {
    TQtEditMask m;
    const std::u32string all = CodePoints(vclMask);

    // The mask field ends at the first ";" that no backslash escapes.
    size_t end = 0;
    while (end < all.size() && all[end] != U';') end += all[end] == U'\\' ? 2 : 1;
    // A backslash as the last character steps end one past the size, so end is clamped back.
    end = std::min(end, all.size());
    const std::u32string_view mask(all.data(), end);
    std::vector<std::u32string> fields;
    // The text after the mask field splits at every ";", escaped or not. For example,
    // "!90/00'00''>l;1;" gives the fields "1" and "".
    if (end < all.size()) {
        std::u32string field;
        for (size_t i = end + 1; i < all.size(); ++i) {
            if (all[i] == U';') {
                fields.push_back(field);
                field.clear();
            } else {
                field.push_back(all[i]);
            }
        }
        fields.push_back(field);
    }
    // Only the first character of each field counts. "1" keeps literals and "0" leaves them out,
    // while an empty second field keeps the "_" blank.
    if (!fields.empty() && !fields[0].empty()) m.SaveLiterals = fields[0][0] != U'0';
    if (fields.size() > 1 && !fields[1].empty()) m.Blank = fields[1][0];

    MaskBuilder b(m);
    for (size_t i = 0; i < mask.size(); ++i) {
        const char32_t c = mask[i];
        switch (c) {
            // The escaped character is always a literal, even a mask character: "\0" is the
            // literal 0, which is written to Qt as "\0".
            case U'\\':
                if (i + 1 < mask.size()) {
                    b.literal(mask[++i]);
                } else {
                    m.Unsupported.push_back("backslash at the end dropped");
                }
                break;
            case U'!':
                break;
            case U'<':
                // A "<" directly followed by ">" is one token, while "><" is two separate
                // switches.
                if (i + 1 < mask.size() && mask[i + 1] == U'>') {
                    b.caseSwitch(U'!');
                    ++i;
                } else {
                    b.caseSwitch(U'<');
                }
                break;
            case U'>':
                b.caseSwitch(U'>');
                break;
            case U'L':
                b.input(U'A');
                break;
            case U'l':
                b.input(U'a');
                break;
            case U'A':
                b.input(U'N');
                break;
            case U'a':
                b.input(U'n');
                break;
            case U'C':
                b.input(U'X');
                break;
            case U'c':
                b.input(U'x');
                break;
            case U'0':
                b.input(U'9');
                break;
            case U'9':
                b.input(U'0');
                break;
            case U'#':
                b.input(U'#');
                break;
            case U'/':
                b.literal(separators.Date);
                break;
            case U':':
                b.literal(separators.Time);
                break;
            case U'_':
                b.literal(U' ');
                break;
            default:
                b.literal(c);
                break;
        }
    }
    // A mask with no positions leaves InputMask empty. With the default separators,
    // "!90/00'00''>l" gives "09.99'99''>a;_" and 11 Literals entries, since the dropped "!" and
    // the ">" take none.
    if (!m.Literals.empty()) {
        std::u32string qt = b.text();
        qt.push_back(U';');
        qt.push_back(m.Blank);
        m.InputMask = Utf8(qt);
    }
    return m;
}

// k walks the value while the loop walks the positions, and with saved literals k also steps over
// the value's literal characters. Take mask "00.00" with value "12.3" and saved literals: this
// gives 1, 2, ".", 3, then a missing character shown as the blank, so "12.3_". Unsaved, the value
// "123" gives the same text.
std::string MaskedDisplayText(const TQtEditMask& mask, std::string_view value) {
    const std::u32string v = CodePoints(value);
    std::u32string out;
    size_t k = 0;
    for (const char32_t lit : mask.Literals) {
        if (lit != 0) {
            out.push_back(lit);
            if (mask.SaveLiterals) ++k;
            continue;
        }
        const char32_t c = k < v.size() ? v[k] : U' ';
        ++k;
        out.push_back(c == U' ' ? mask.Blank : c);
    }
    return Utf8(out);
}

// Reads the display text by position, so the text must hold one character per Literals entry, and
// a blank or a space reads as a space. With saved literals, "__.__" has no input and yields "",
// while "1_.__" yields "1 .  ".
std::string MaskedValueText(const TQtEditMask& mask, std::string_view displayText) {
    const std::u32string d = CodePoints(displayText);
    std::u32string out;
    bool anyInput = false;
    for (size_t pos = 0; pos < mask.Literals.size(); ++pos) {
        const char32_t lit = mask.Literals[pos];
        if (lit != 0) {
            if (mask.SaveLiterals) out.push_back(lit);
            continue;
        }
        const char32_t c = pos < d.size() ? d[pos] : mask.Blank;
        if (c == mask.Blank || c == U' ') {
            out.push_back(U' ');
        } else {
            out.push_back(c);
            anyInput = true;
        }
    }
    return anyInput ? Utf8(out) : std::string();
}

}  // namespace qm
