#include "text_cost.hpp"

namespace orvane::preview_markdown {

namespace {

bool is_emoji_modifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool is_selector(char32_t c) { return c == 0xFE0F || c == 0xFE0E; }
bool is_tag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }
// Code points that become a picture by U+FE0F after them: symbols, arrows, dingbats, and
// the keycap bases.
bool may_be_asked_as_picture(char32_t c) {
    return (c >= 0x2000 && c <= 0x3300) || c == 0x00A9 || c == 0x00AE || c == '#' || c == '*' ||
           (c >= '0' && c <= '9');
}
bool is_picture(char32_t c) { return c >= 0x1F000 && c <= 0x1FAFF; }

bool is_mark(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

}  // namespace

double character_cost(char32_t c) {
    if (c < 0x80) return 130;
    if (is_selector(c) || c == 0x200D || is_tag(c)) return 100;
    if (c < 0x2E80) return 450;
    if (c < 0x10000) return 1000;
    if (is_picture(c)) return kObjectCost;
    return 2000;
}

bool may_cut_between(char32_t before, char32_t after) {
    if (before == 0x200D || after == 0x200D || is_selector(after) || is_emoji_modifier(after) ||
        is_tag(after) || after == 0x20E3)
        return false;
    if (is_regional_indicator(before) && is_regional_indicator(after)) return false;
    if (after >= 0xDC00 && after <= 0xDFFF) return false;
    return !is_mark(after);
}

qsizetype emoji_end(const QString& text, qsizetype i) {
    qsizetype length = 0;
    const char32_t first = code_point_at(text, i, &length);
    qsizetype end = i + length;
    const auto next = [&text, &end](qsizetype* size) -> char32_t {
        return end < text.size() ? code_point_at(text, end, size) : 0;
    };
    qsizetype size = 0;
    if (!is_picture(first)) {
        if (!may_be_asked_as_picture(first) || next(&size) != 0xFE0F) return i;
    }
    if (is_regional_indicator(first)) {
        if (is_regional_indicator(next(&size))) end += size;
        return end;
    }
    for (int points = 1; points < 16 && end < text.size(); ++points) {
        const char32_t c = next(&size);
        if (is_selector(c) || is_emoji_modifier(c) || is_tag(c) || c == 0x20E3) {
            end += size;
        } else if (c == 0x200D) {
            qsizetype joined = 0;
            const qsizetype after = end + size;
            if (after >= text.size()) break;
            const char32_t part = code_point_at(text, after, &joined);
            if (!is_picture(part) && !may_be_asked_as_picture(part)) break;
            end = after + joined;
            ++points;
        } else {
            break;
        }
    }
    return end;
}

}  // namespace orvane::preview_markdown
