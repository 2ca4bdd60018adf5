/*
 * Estimates what text costs to lay out and breaks up text that would cost too much.
 * within_layout_bounds walks the text by code point, prices each with character_cost and asks
 * may_cut_between before it puts in a line end or a zero-width space. The limits give way to that
 * answer: a sequence that may not be cut runs past them to the first allowed place.
 */
#include "text_cost.hpp"

namespace orvane::preview_markdown {

namespace {

bool is_emoji(char32_t c) {
    // The range from 0x1F000 also takes in the modifiers and regional indicators, which is why
    // character_cost has to exclude modifiers itself.
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x2B00 && c <= 0x2BFF) || c == 0x00A9 || c == 0x00AE || c == 0x203C ||
           c == 0x2049 || (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2300 && c <= 0x23FF) ||
           (c >= 0x25A0 && c <= 0x25FF) || c == 0x3030 || c == 0x303D || c == 0x3297 ||
           c == 0x3299;
}

bool is_emoji_modifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool is_joiner_or_selector(char32_t c) {
    return c == 0x200D || c == 0x200C || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF) || c == 0x20E3;
}

bool is_mark(char32_t c) {
    return QChar::category(c) == QChar::Mark_NonSpacing ||
           QChar::category(c) == QChar::Mark_SpacingCombining ||
           QChar::category(c) == QChar::Mark_Enclosing;
}

}  // namespace

double character_cost(char32_t c) {
    if (c < 0x80) return 130;
    // The costs of whole clusters fall on their pictures: a modifier or joiner adds little,
    // each joined picture counts.
    if (is_emoji(c) && !is_emoji_modifier(c)) return 70e3;
    if (is_joiner_or_selector(c) || is_emoji_modifier(c)) return 2e3;
    if (c < 0x2E80) return 450;
    if (c < 0x10000) return 1000;
    return 2000;
}

bool may_cut_between(char32_t before, char32_t after) {
    if (before == 0x200D || is_joiner_or_selector(after) || is_emoji_modifier(after)) return false;
    // Holds for any two neighbours, so a row of flags stays in one piece instead of being cut
    // after every second indicator.
    if (is_regional_indicator(before) && is_regional_indicator(after)) return false;
    if (after >= 0xDC00 && after <= 0xDFFF) return false;
    return !is_mark(after);
}

QString within_layout_bounds(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / qsizetype(kLongestRun) + 1);
    double line = 0;
    std::size_t run = 0;
    char32_t before = '\n';
    for (qsizetype i = 0; i < text.size();) {
        qsizetype length = 0;
        const char32_t c = code_point_at(text, i, &length);
        if (c == '\n') {
            out += QChar(u'\n');
            line = 0;
            run = 0;
            before = c;
            ++i;
            continue;
        }
        const double cost = character_cost(c);
        if (line > 0 && may_cut_between(before, c)) {
            // With emoji at 70e3 each, 285 come to 19.95e6 and still fit; the 286th starts a new
            // line.
            if (line + cost > kBlockLayoutBudget) {
                out += QChar(u'\n');
                line = 0;
                run = 0;
            } else if (!is_break_space(c) && run >= kLongestRun) {
                // Comes before the 129th code point of an unbroken run, and offers the layout a
                // place to wrap without showing anything.
                out += QChar(0x200B);
                run = 0;
            }
        }
        out += QStringView(text).sliced(i, length);
        line += cost;
        run = is_break_space(c) ? 0 : run + 1;
        before = c;
        i += length;
    }
    return out;
}

}  // namespace orvane::preview_markdown
