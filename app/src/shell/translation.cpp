/*
 * Loads Qt's own texts for a language and tells the open windows to refresh theirs. At most one
 * translator installed from here is live at a time, remembered in a static pointer and replaced on
 * the next change.
 */
#include "orvane/app/translation.hpp"

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <QWidget>

namespace orvane::app {

namespace {

// The application owns the translator as its parent; the QPointer turns null if it is deleted
// there, so no dangling pointer is left.
QPointer<QTranslator>& installed() {
    static QPointer<QTranslator> translator;
    return translator;
}

}  // namespace

QTranslator* install_qt_translation(std::string_view tag) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return nullptr;
    // The old translator goes before the new one is loaded, so a language Qt has no texts for ends
    // with none installed and a null return.
    if (QTranslator* old = installed()) {
        QCoreApplication::removeTranslator(old);
        delete old;
    }
    auto* translator = new QTranslator(app);
    // Looks in Qt's translations directory by locale: "de" finds qtbase_de.
    if (!translator->load(QLocale(QString::fromUtf8(tag.data(), qsizetype(tag.size()))),
                          QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    installed() = translator;
    return translator;
}

void announce_language_change(std::string_view tag) {
    install_qt_translation(tag);
    // Installing a translator announces the change only when Qt has one for the language;
    // the program's own texts change either way.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // sendEvent delivers before it returns, so the event can live on the stack.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window, &change);
    }
}

}  // namespace orvane::app
