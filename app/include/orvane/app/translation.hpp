#pragma once

// Qt's own texts (standard buttons, input menus) in the interface language, and the switch
// of every window to a new interface language. UI thread only.

#include <string_view>

class QTranslator;

namespace orvane::app {

// Replaces the installed Qt translation by the one for the language tag ("en", "ru"); the
// application owns it. Null when Qt has none for that language (the old one is gone all
// the same).
QTranslator* install_qt_translation(std::string_view tag);

// After i18n::set_locale: the Qt translation follows, and every widget hears a
// LanguageChange, on which views re-read their texts.
void announce_language_change(std::string_view tag);

}  // namespace orvane::app
