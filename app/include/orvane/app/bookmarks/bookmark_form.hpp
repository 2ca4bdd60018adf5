#pragma once

// What the add-bookmark and connect dialogs share: the bookmark form (a Name input and the
// Folder group picker, each under a caption), and the footer buttons that carry the key
// hint of their action in "Orvane".
//
// UI thread only.

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "orvane/app/bookmarks/bookmarks_list.hpp"
#include "orvane/ui/action.hpp"

class QLabel;

namespace orvane::ui {
class KeyBindingTable;
}

namespace orvane::app::keymap {
class KbdHint;
}

namespace orvane::app::bookmarks {

class BookmarksOwner;
class BookmarkGroupPickField;

// The input's text with leading and trailing white space removed.
std::string input_text(const QLineEdit& input);

// A form caption: 12 px text in the muted colour.
QLabel* form_caption(const std::string& text, QWidget* parent);

// A footer button whose label and key hint are widgets in its layout.
class HintedButton final : public QPushButton {
  public:
    HintedButton(const std::string& text, const QString& id, ui::ActionId action, QWidget* parent);

    void refresh_hint(const ui::KeyBindingTable& bindings, bool visible);
    void set_text(const std::string& text);
    // QPushButton's own size hint knows only its (empty) text.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  private:
    QLabel* label_;
    keymap::KbdHint* hint_;
};

// "Name" over the label input (objectName as given), "Folder" over the group picker field.
class BookmarkAddForm final : public QWidget {
  public:
    BookmarkAddForm(BookmarksOwner& owner, const QString& label_id, QWidget* parent);

    // The label, and the picker back at the top level with these rows.
    void fill(const std::string& label, std::vector<Row> group_rows);
    QLineEdit* label_input() const { return label_input_; }
    BookmarkGroupPickField& group_field() const { return *group_field_; }
    // The trimmed label.
    std::string label() const { return input_text(*label_input_); }
    // The captions in the current language.
    void sync_texts();

  private:
    QLabel* name_caption_;
    QLabel* group_caption_;
    QLineEdit* label_input_;
    BookmarkGroupPickField* group_field_;
};

}  // namespace orvane::app::bookmarks
