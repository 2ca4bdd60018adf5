/*
 * Builds Qt widgets from a plug-in's node tree and keeps them up to date, in panel chrome as well
 * as in dialogs. A NodeList matches nodes to existing views by key, creates what is missing and
 * passes node and context to update_node; rows and columns hold a NodeList of their own, so the
 * tree is walked by recursion. Field views read and write the dialog's shared DialogInputs, from
 * which a dialog button collects the values it sends. Clicks in panel chrome leave as plug-in
 * actions instead.
 */
#include "orvane/app/plugin_ui/ui_nodes.hpp"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <cmath>

#include "orvane/app/assets.hpp"
#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/plugin_ui/plugin_menu.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"

namespace orvane::app::plugin_ui {

namespace cmd = core::app::cmd;
using plugin_host::ui::DialogEvent;

namespace {

// Serves as least width too, so a chrome button or tag with little content is still square.
constexpr int kChromeHeight = 32;
constexpr int kSmallIcon = 14;

// A string_view need not end in a null byte, so the length is passed along.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Button and menu texts read "&" as the mark of a shortcut letter.
QString literal_button_text(std::string_view text) {
    return qs(text).replace(u'&', QStringLiteral("&&"));
}

// Without this format QLabel guesses whether a text is markup, and a plug-in's "<b>" could vanish
// into formatting.
QLabel* plain_label(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Renders come often and mostly bring the same text; skipping those spares the label a new layout.
void set_text_if_changed(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

template <class Case>
const Case* binding_of(const BindingMap* bindings, std::string_view node_id) {
    if (!bindings) return nullptr;
    auto it = bindings->find(std::string(node_id));
    return it == bindings->end() ? nullptr : std::get_if<Case>(&it->second.value);
}

// A binding wins in both directions: bound to false, it enables a field whose own flag says
// disabled.
bool effective_disabled(const UiNodeContext& c, std::string_view id, bool own) {
    const auto* b = binding_of<BindingValue::Disabled>(c.bindings, id);
    return b ? b->value : own;
}

// Qt would otherwise put the style's default margins and spacing around the nodes. Callers that
// want a gap set it afterwards.
QBoxLayout* bare_layout(QBoxLayout::Direction direction, QWidget* owner) {
    auto* layout = new QBoxLayout(direction, owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

}  // namespace

// ---- Names and values

const std::string& node_id(const UiNode& node) {
    // The reference points into the node, so it holds no longer than the node does.
    return std::visit([](const auto& n) -> const std::string& { return n.id; }, node.value);
}

// Gives the widget name, which also serves as the base of NodeList's key. In a dialog it is the
// bare id; in chrome, side true, plug-in "git" and id "refresh" give "chrome-1-git-refresh", which
// keeps equal ids of two plug-ins or sides apart.
QString element_id(const UiNodeContext& context, std::string_view id) {
    if (context.dialog_mode()) return qs(id);
    // One arg() call: a "%1" inside a plug-in's ids stays as it is.
    return QStringLiteral("chrome-%1-%2-%3")
        .arg(QString::number(int(context.side)), qs(context.plugin_id), qs(id));
}

std::optional<std::string> bound_label(const BindingMap* bindings, std::string_view id) {
    if (const auto* b = binding_of<BindingValue::Label>(bindings, id)) return b->value;
    return std::nullopt;
}

void send_plugin_ui_event(Orvane& root, bool side, std::string_view plugin_id,
                          std::string action_id, std::vector<std::string> args) {
    root.dispatch(cmd::PluginAction{
        std::string(plugin_id), plugin_host::ui::UiAction{std::move(action_id), std::move(args)},
        side});
}

// Plug-in, dialog id and side are taken from the dialog that is open now, not from the sender.
// With none open the event is dropped.
void send_plugin_dialog_event(Orvane& root, DialogEvent event) {
    const std::optional<core::app::PluginDialogState> open =
        root.state().snapshot_cached().plugin_dialog;
    if (!open) return;
    root.dispatch(
        cmd::PluginDialogEvent{open->plugin_id, open->dialog.id, std::move(event), open->side});
}

// Texts come first, then checks, as "id=value": a text "name" holding "x" and a ticked "all" give
// "name=x", "all=true". A number field is sent as the text typed, so an empty one gives "id=".
std::vector<std::string> plugin_dialog_values(const DialogInputs& inputs) {
    std::vector<std::string> values;
    for (const auto& [id, text] : inputs.inputs.entries())
        values.push_back(id + "=" + text.toStdString());
    for (const auto& [id, checked] : inputs.checks.entries())
        values.push_back(id + "=" + (checked ? "true" : "false"));
    return values;
}

// ---- The node widgets

class NodeView : public QWidget {
  public:
    explicit NodeView(QWidget* parent) : QWidget(parent) {}
    // Runs right after creation and again on later renders. Node and context may be gone after the
    // call, so what a listener needs has to be copied. The node must be of the view's own case,
    // which NodeList's key ensures.
    virtual void update_node(const UiNode& node, const UiNodeContext& context) = 0;

  protected:
    // What the listeners need of the context, kept from the last update.
    void keep(const UiNodeContext& context) {
        root_ = context.root;
        plugin_id_ = context.plugin_id;
        side_ = context.side;
        dialog_ = context.dialog;
    }
    void send_action(const std::string& value) {
        if (root_) send_plugin_ui_event(*root_, side_, plugin_id_, value, {});
    }

    QPointer<Orvane> root_;
    std::string plugin_id_;
    bool side_ = false;
    // Weak, so that a view does not prolong the life of the inputs. In chrome it is empty, and a
    // failed lock() is how listeners tell the two modes apart.
    std::weak_ptr<DialogInputs> dialog_;
};

namespace {

// The icon of a tag or dropdown: the SVG drawn at the small icon size, else nothing.
// Drawn again only when the markup changed.
void show_icon(QLabel* label, const std::optional<ui_model::UiIcon>& icon,
               std::optional<std::string>& shown) {
    std::optional<std::string> svg = icon ? icon->svg : std::nullopt;
    // Equal markup ends the call, but with no icon the label must be hidden as well; otherwise a
    // fresh label would stay visible and take up spacing.
    if (svg == shown && (svg || label->isHidden())) return;
    // Remembered even if the markup yields no picture: the label is then hidden, and the same
    // markup is not tried again on the next render.
    shown = std::move(svg);
    QPixmap pixmap;
    if (shown) pixmap = plugin_svg_icon(*shown, label->devicePixelRatioF());
    label->setVisible(!pixmap.isNull());
    label->setPixmap(pixmap);
}

class TagView final : public NodeView {
  public:
    TagView(const UiNodeContext& c, QWidget* parent) : NodeView(parent) {
        // A plain QWidget subclass does not paint a style sheet's border or background without
        // this attribute.
        setAttribute(Qt::WA_StyledBackground);
        // These two properties are what the selectors in node_style_sheet match. They are set at
        // creation because Qt does not re-evaluate such selectors by itself when a property
        // changes later.
        setProperty("pluginNode", "tag");
        setProperty("pluginMode", c.dialog_mode() ? "dialog" : "chrome");
        auto* row = bare_layout(QBoxLayout::LeftToRight, this);
        if (c.dialog_mode()) {
            row->setContentsMargins(4, 2, 4, 2);
            row->setSpacing(4);
        } else {
            row->setContentsMargins(8, 0, 8, 0);
            row->setSpacing(4);
            setFixedHeight(kChromeHeight);
            setMinimumWidth(kChromeHeight);
        }
        icon_ = new QLabel(this);
        label_ = plain_label(this);
        row->addWidget(icon_, 0, Qt::AlignVCenter);
        row->addWidget(label_, 0, Qt::AlignVCenter);
    }
    void update_node(const UiNode& node, const UiNodeContext& c) override {
        const auto& tag = std::get<UiNode::Tag>(node.value);
        keep(c);
        setObjectName(element_id(c, tag.id));
        show_icon(icon_, tag.icon, icon_svg_);
        set_text_if_changed(label_, qs(tag.label));
        // Tooltips detect rich text on their own; escaping keeps tags in a label from being taken
        // as markup.
        setToolTip(qs(tag.label).toHtmlEscaped());
        on_click_ = tag.on_click;
        if (on_click_)
            setCursor(Qt::PointingHandCursor);
        else
            unsetCursor();
    }

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // As with a button, the release counts and must fall inside the tag, so dragging away
        // cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            on_click_)
            send_action(*on_click_);
        QWidget::mouseReleaseEvent(event);
    }

  private:
    QLabel* icon_;
    QLabel* label_;
    std::optional<std::string> icon_svg_;
    std::optional<std::string> on_click_;
};

// A kit button; one with a layout of its own (the dropdown's icon, label and chevron) is as
// wide as that content.
class NodeButton final : public QPushButton {
  public:
    using QPushButton::QPushButton;
    // QPushButton measures its own text, which the dropdown leaves empty, so the width comes from
    // the inner layout while the height stays the button's.
    QSize sizeHint() const override {
        QSize size = QPushButton::sizeHint();
        if (layout()) size.setWidth(layout()->sizeHint().width());
        return size;
    }
    // Keeps a surrounding layout from squeezing the button below its content.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// Puts one button into the view so that it fills it. Mode and kind are fixed here for the style
// sheet and do not change in later updates.
QPushButton* node_button(NodeView* view, const UiNodeContext& c, const char* kind) {
    auto* layout = bare_layout(QBoxLayout::LeftToRight, view);
    auto* button = new NodeButton(view);
    button->setProperty("pluginNode", kind);
    button->setProperty("pluginMode", c.dialog_mode() ? "dialog" : "chrome");
    // A panel's chrome leaves the keys with the list, as the window's own buttons do.
    if (!c.dialog_mode()) button->setFocusPolicy(Qt::NoFocus);
    // A dropdown keeps the chrome height in dialogs too; other dialog buttons get their height
    // from the style sheet.
    if (!c.dialog_mode() || std::string_view(kind) == "dropdown") {
        button->setFixedHeight(kChromeHeight);
        button->setMinimumWidth(kChromeHeight);
    }
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(button);
    return button;
}

class ButtonView final : public NodeView {
  public:
    ButtonView(const UiNodeContext& c, QWidget* parent) : NodeView(parent) {
        button_ = node_button(this, c, "button");
        connect(button_, &QPushButton::clicked, this, [this] { clicked(); });
    }
    void update_node(const UiNode& node, const UiNodeContext& c) override {
        const auto& b = std::get<UiNode::Button>(node.value);
        keep(c);
        button_->setObjectName(element_id(c, b.id));
        button_->setText(literal_button_text(b.label));
        button_->setToolTip(qs(b.label).toHtmlEscaped());
        on_click_ = b.on_click;
    }

  private:
    void clicked() {
        if (!root_) return;
        // In a dialog the click carries the values of all fields as they stand now; in chrome it
        // goes out as an action without arguments.
        if (auto dialog = dialog_.lock()) {
            send_plugin_dialog_event(
                *root_, DialogEvent{DialogEvent::Button{
                            plugin_host::ui::UiAction{on_click_, plugin_dialog_values(*dialog)}}});
            return;
        }
        send_action(on_click_);
    }

    QPushButton* button_;
    std::string on_click_;
};

class DropdownView final : public NodeView {
  public:
    DropdownView(const UiNodeContext& c, QWidget* parent) : NodeView(parent) {
        button_ = node_button(this, c, "dropdown");
        auto* content = bare_layout(QBoxLayout::LeftToRight, button_);
        content->setContentsMargins(8, 0, 8, 0);
        content->setSpacing(4);
        icon_ = new QLabel(button_);
        label_ = plain_label(button_);
        auto* chevron = new QLabel(button_);
        chevron->setPixmap(assets::icon_renderer().render(
            "down.svg", theme::current_theme().qcolor("muted.foreground"),
            QSize(kSmallIcon, kSmallIcon), devicePixelRatioF()));
        // The labels lie on top of the button, so they let the mouse through; otherwise they would
        // take the hover and clicks meant for it.
        for (QLabel* part : {icon_, label_, chevron}) {
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
            content->addWidget(part, 0, Qt::AlignVCenter);
        }
        connect(button_, &QPushButton::clicked, this, [this] { open_menu(); });
    }
    void update_node(const UiNode& node, const UiNodeContext& c) override {
        const auto& d = std::get<UiNode::Dropdown>(node.value);
        keep(c);
        button_->setObjectName(element_id(c, d.id));
        button_->setToolTip(qs(d.label).toHtmlEscaped());
        show_icon(icon_, d.icon, icon_svg_);
        set_text_if_changed(label_, qs(d.label));
        // A copy, because the menu is built later, on a click, when the node may be gone.
        items_ = d.items;
    }

  private:
    // Built from the items as they are when it opens.
    void open_menu() {
        auto* menu = new QMenu(button_);
        // popup() returns at once, so the menu cannot be deleted after the call and removes itself
        // on closing.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->setObjectName(button_->objectName() + QStringLiteral("-menu"));
        // The listener gets copies instead of the view, so a pick depends only on the root still
        // being there.
        QPointer<Orvane> root = root_;
        const std::string plugin = plugin_id_;
        const bool side = side_;
        build_plugin_menu(*menu, items_,
                          [root, plugin, side](std::string action, std::vector<std::string> args) {
                              if (root)
                                  send_plugin_ui_event(*root, side, plugin, std::move(action),
                                                       std::move(args));
                          });
        // Opens at the button's lower left corner.
        menu->popup(button_->mapToGlobal(QPoint(0, button_->height())));
    }

    QPushButton* button_;
    QLabel* icon_;
    QLabel* label_;
    std::optional<std::string> icon_svg_;
    std::vector<ui_model::MenuItem> items_;
};

// Draws a row or a column by passing its children to a NodeList of its own, so child views are
// matched and kept in the same way as at the top level.
class BoxView final : public NodeView {
  public:
    BoxView(bool row, const UiNodeContext& c, QWidget* parent) : NodeView(parent), row_(row) {
        layout_ = bare_layout(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
        // A dialog's row centres its items; a chrome row stretches them to its height.
        if (row && c.dialog_mode()) layout_->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
        if (!row) layout_->setAlignment(Qt::AlignTop);
        children_ = std::make_unique<NodeList>(this, layout_);
    }
    void update_node(const UiNode& node, const UiNodeContext& c) override {
        const std::string* id = nullptr;
        const std::vector<UiNode>* children = nullptr;
        std::optional<std::uint32_t> gap;
        // The direction chosen at creation decides which case is read; a node that changes from
        // row to column gets a new view instead.
        if (row_) {
            const auto& r = std::get<UiNode::Row>(node.value);
            id = &r.id, children = &r.children, gap = r.gap;
        } else {
            const auto& col = std::get<UiNode::Column>(node.value);
            id = &col.id, children = &col.children, gap = col.gap;
        }
        setObjectName(element_id(c, *id));
        // Chrome nodes touch each other, whatever gap is given. In a dialog a missing gap means 4
        // for a row and 8 for a column, and a gap of 300 becomes 256. The cap is applied to the
        // unsigned value, before the cast, so a huge gap cannot turn negative.
        const int spacing =
            c.dialog_mode() ? int(std::min<std::uint32_t>(gap.value_or(row_ ? 4 : 8), 256)) : 0;
        if (layout_->spacing() != spacing) layout_->setSpacing(spacing);
        std::vector<NodeList::Item> items;
        // Children share the parent's context, so mode, bindings and inputs reach the whole
        // subtree unchanged.
        for (const UiNode& child : *children)
            items.push_back({&child, &c});
        children_->render(items);
    }

  private:
    bool row_;
    QBoxLayout* layout_;
    std::unique_ptr<NodeList> children_;
};

class SpacerView final : public NodeView {
  public:
    using NodeView::NodeView;
    void update_node(const UiNode& node, const UiNodeContext& c) override {
        const auto& s = std::get<UiNode::Spacer>(node.value);
        setObjectName(element_id(c, s.id));
        // Capped while still unsigned, so a huge size cannot become a negative height.
        setFixedHeight(int(std::min<std::uint32_t>(s.size, 4096)));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Asks for height alone; the spacer adds no width of its own, not even inside a row.
    QSize sizeHint() const override { return {0, height()}; }
};

class LabelView final : public NodeView {
  public:
    LabelView(const UiNodeContext&, QWidget* parent) : NodeView(parent) {
        auto* layout = bare_layout(QBoxLayout::LeftToRight, this);
        label_ = plain_label(this);
        label_->setProperty("pluginNode", "label");
        layout->addWidget(label_);
    }
    void update_node(const UiNode& node, const UiNodeContext& c) override {
        const auto& l = std::get<UiNode::Label>(node.value);
        label_->setObjectName(element_id(c, l.id));
        // A bound label replaces the node's text, which lets a plug-in change it without sending
        // the tree again.
        set_text_if_changed(label_, qs(bound_label(c.bindings, l.id).value_or(l.text)));
    }

  private:
    QLabel* label_;
};

// An input or number input: its label, and the field on the dialog's text for the node id.
class FieldView final : public NodeView {
  public:
    FieldView(bool number, const UiNodeContext& c, QWidget* parent)
        : NodeView(parent), number_(number) {
        auto* column = bare_layout(QBoxLayout::TopToBottom, this);
        column->setSpacing(4);
        label_ = plain_label(this);
        label_->setProperty("pluginNode", "field-label");
        column->addWidget(label_);
        // Panel chrome holds no fields: only the label shows.
        if (!c.dialog_mode()) return;
        edit_ = new QLineEdit(this);
        // Accepts what may stand in the field while typing: "", "-" and "-12" pass, "1.5" and "a"
        // do not. An empty field or a lone "-" can therefore be among the values sent.
        if (number)
            edit_->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("-?[0-9]*")), edit_));
        column->addWidget(edit_);
        // textEdited fires for the user's typing but not for setText, so a render does not write
        // back. Typing sends no event; the text waits in the inputs until a button collects it.
        connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
            if (auto dialog = dialog_.lock())
                if (QString* stored = dialog->inputs.find(id_)) *stored = text;
        });
    }
    // The node brings label and disabled flag, while the text comes from the dialog's inputs. The
    // node's own value was used once, when those inputs were created.
    void update_node(const UiNode& node, const UiNodeContext& c) override {
        keep(c);
        std::optional<std::string> label;
        bool disabled = false;
        if (number_) {
            const auto& n = std::get<UiNode::NumberInput>(node.value);
            id_ = n.id, label = n.label, disabled = n.disabled;
            // The number field is reached through its box.
            setObjectName(element_id(c, id_));
        } else {
            const auto& i = std::get<UiNode::Input>(node.value);
            id_ = i.id, label = i.label, disabled = i.disabled;
            if (edit_) edit_->setObjectName(element_id(c, id_));
        }
        label_->setVisible(label.has_value());
        if (label) set_text_if_changed(label_, qs(*label));
        if (!edit_) return;
        // No stored entry means there is nothing to edit, so the field is hidden and the rest
        // skipped.
        const QString* text = c.dialog ? c.dialog->inputs.find(id_) : nullptr;
        edit_->setVisible(text != nullptr);
        if (!text) return;
        // Setting an equal text would still move the cursor to the end and drop the undo history
        // in the middle of typing.
        if (edit_->text() != *text) edit_->setText(*text);
        edit_->setEnabled(!effective_disabled(c, id_, disabled));
    }

  private:
    bool number_;
    std::string id_;
    QLabel* label_;
    QLineEdit* edit_ = nullptr;
};

// A checkbox whose clicks may change nothing.
class NodeCheckBox final : public QCheckBox {
  public:
    using QCheckBox::QCheckBox;
    bool inert = false;

  protected:
    // A click calls this to toggle the box. Skipping it leaves the tick as it is, though clicked
    // is still emitted; CheckboxView ignores that in chrome because it has no inputs.
    void nextCheckState() override {
        if (!inert) QCheckBox::nextCheckState();
    }
};

class CheckboxView final : public NodeView {
  public:
    CheckboxView(const UiNodeContext& c, QWidget* parent) : NodeView(parent) {
        auto* layout = bare_layout(QBoxLayout::LeftToRight, this);
        box_ = new NodeCheckBox(this);
        layout->addWidget(box_);
        if (!c.dialog_mode()) {
            // In panel chrome a click changes nothing.
            box_->inert = true;
            box_->setFocusPolicy(Qt::NoFocus);
        }
        connect(box_, &QCheckBox::clicked, this, [this](bool checked) { clicked(checked); });
    }
    void update_node(const UiNode& node, const UiNodeContext& c) override {
        const auto& b = std::get<UiNode::Checkbox>(node.value);
        keep(c);
        id_ = b.id;
        box_->setObjectName(element_id(c, b.id));
        box_->setText(literal_button_text(b.label));
        box_->setEnabled(!effective_disabled(c, b.id, b.disabled));
        // Three sources in rising order: the node's flag, a binding, the tick stored for this
        // dialog. Node false, bound true and stored false shows an empty box, so the user's choice
        // wins.
        bool checked = b.checked;
        if (const auto* bound = binding_of<BindingValue::Checked>(c.bindings, b.id))
            checked = bound->value;
        if (c.dialog)
            if (const bool* stored = c.dialog->checks.find(b.id)) checked = *stored;
        // setChecked does not emit clicked, so a render sends no event.
        if (box_->isChecked() != checked) box_->setChecked(checked);
    }

  private:
    void clicked(bool checked) {
        auto dialog = dialog_.lock();
        if (!dialog || !root_) return;
        // Stored before the event goes out, since a render that follows reads the stored tick and
        // would otherwise put the old one back.
        dialog->checks.set(id_, checked);
        send_plugin_dialog_event(
            *root_, DialogEvent{DialogEvent::FieldChanged{id_, checked}});
    }

    std::string id_;
    NodeCheckBox* box_;
};

// Shows a bar with an optional caption. It has no listeners and so keeps nothing of the context.
class ProgressView final : public NodeView {
  public:
    ProgressView(const UiNodeContext&, QWidget* parent) : NodeView(parent) {
        auto* column = bare_layout(QBoxLayout::TopToBottom, this);
        column->setSpacing(4);
        label_ = plain_label(this);
        label_->setProperty("pluginNode", "field-label");
        bar_ = new QProgressBar(this);
        bar_->setTextVisible(false);
        bar_->setFixedHeight(6);
        column->addWidget(label_);
        column->addWidget(bar_);
    }
    void update_node(const UiNode& node, const UiNodeContext& c) override {
        const auto& p = std::get<UiNode::Progress>(node.value);
        bar_->setObjectName(element_id(c, p.id));
        float value = p.value;
        bool indeterminate = p.indeterminate;
        if (const auto* bound = binding_of<BindingValue::Progress>(c.bindings, p.id)) {
            value = bound->value;
            indeterminate = bound->indeterminate;
        }
        // Rounded, then held to 0 to 100: 41.6 gives 42 and 250 gives 100. NaN and infinity are
        // sorted out first, since lround has no defined result for them, and count as 0.
        const int percent = std::isfinite(value) ? int(std::clamp(std::lround(value), 0L, 100L)) : 0;
        // A binding holds one case, so an id bound to a progress value takes its caption from the
        // node, and one bound to a label takes its value from there.
        std::optional<std::string> label = bound_label(c.bindings, p.id);
        if (!label) label = p.label;
        label_->setVisible(label.has_value());
        if (label) {
            QString text = qs(*label);
            // A caption "Loading" at 42 reads "Loading: 42%". The number is formatted apart and
            // appended, so a "%1" in the plug-in's label is left alone.
            if (!indeterminate) text += QStringLiteral(": %1%").arg(percent);
            set_text_if_changed(label_, text);
        }
        // The indeterminate bar runs on its own; the value it would show is 35.
        if (indeterminate) {
            // An empty range is what puts QProgressBar into its busy mode; the range of 0 to 100
            // below ends it again.
            bar_->setRange(0, 0);
        } else {
            bar_->setRange(0, 100);
            bar_->setValue(percent);
        }
    }

  private:
    QLabel* label_;
    QProgressBar* bar_;
};

// Creates an empty view; the caller fills it through update_node. Whatever no branch names falls
// to ProgressView, which reads only a Progress node, so a new node case needs a branch of its own.
NodeView* make_view(const UiNode& node, const UiNodeContext& c, QWidget* parent) {
    return std::visit(
        [&](const auto& n) -> NodeView* {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, UiNode::Tag>) return new TagView(c, parent);
            else if constexpr (std::is_same_v<N, UiNode::Button>) return new ButtonView(c, parent);
            else if constexpr (std::is_same_v<N, UiNode::Dropdown>) return new DropdownView(c, parent);
            else if constexpr (std::is_same_v<N, UiNode::Row>) return new BoxView(true, c, parent);
            else if constexpr (std::is_same_v<N, UiNode::Column>) return new BoxView(false, c, parent);
            else if constexpr (std::is_same_v<N, UiNode::Spacer>) return new SpacerView(parent);
            else if constexpr (std::is_same_v<N, UiNode::Label>) return new LabelView(c, parent);
            else if constexpr (std::is_same_v<N, UiNode::Input>) return new FieldView(false, c, parent);
            else if constexpr (std::is_same_v<N, UiNode::NumberInput>) return new FieldView(true, c, parent);
            else if constexpr (std::is_same_v<N, UiNode::Checkbox>) return new CheckboxView(c, parent);
            else return new ProgressView(c, parent);
        },
        node.value);
}

}  // namespace

// ---- Lists of nodes

NodeList::NodeList(QWidget* owner, QBoxLayout* layout) : owner_(owner), layout_(layout) {}

NodeList::~NodeList() = default;

// Brings the widgets in line with the items while keeping those that still fit, so focus, cursor
// and half-typed text survive a render. Items may be given in a new order; views without an item
// are removed.
void NodeList::render(const std::vector<Item>& items) {
    std::vector<std::pair<QString, QPointer<NodeView>>> old = std::move(shown_);
    shown_.clear();
    for (const Item& item : items) {
        // The index of the node's case is part of the key, so a node that keeps its id but changes
        // kind, say from label to button, gets a new widget rather than a view that cannot read
        // it.
        const QString key = element_id(*item.context, node_id(*item.node)) + QLatin1Char('#') +
                            QString::number(item.node->value.index());
        NodeView* view = nullptr;
        for (auto& [k, v] : old) {
            // An empty entry is either a view already taken or one that Qt has deleted meanwhile.
            if (v && k == key) {
                view = v;
                // Taken out of the old list, so two items with the same key get two widgets
                // instead of sharing one, and the view is spared from the removal below.
                v = nullptr;
                break;
            }
        }
        if (!view) view = make_view(*item.node, *item.context, owner_);
        view->update_node(*item.node, *item.context);
        shown_.emplace_back(key, view);
    }
    // What is left has no item any more. Deletion is put off because a render may run from a
    // signal of that very widget; until then it is hidden and out of the layout.
    for (auto& [k, v] : old) {
        if (!v) continue;
        layout_->removeWidget(v);
        v->hide();
        v->deleteLater();
    }
    // The layout is touched only when the order changed: a field being typed in stays put.
    bool same = layout_->count() == int(shown_.size());
    // Equal counts, checked first, keep the index valid in both lists.
    for (int i = 0; same && i < layout_->count(); ++i)
        same = layout_->itemAt(i)->widget() == shown_[std::size_t(i)].second.data();
    // Appending alone cannot reorder: going from a, b to b, a, c takes everything out and adds it
    // again in the new order. The widgets themselves stay alive.
    if (!same) {
        for (auto& [k, v] : shown_)
            layout_->removeWidget(v);
        for (auto& [k, v] : shown_)
            layout_->addWidget(v);
    }
    // A child created under a parent already on screen starts out hidden.
    for (auto& [k, v] : shown_)
        if (v->isHidden()) v->show();
}

// ---- Chrome groups

namespace {

// The colours are read from the theme at the time of the call and written into the text, so a
// string already set does not follow a later theme change.
QString node_style_sheet() {
    const theme::Theme& t = theme::current_theme();
    const auto c = [&](std::string_view key) { return theme::css_color(t.color(key)); };
    return QStringLiteral(
               "*[pluginNode=\"tag\"] { border: 1px solid %1; color: %2; }"
               "*[pluginNode=\"tag\"][pluginMode=\"dialog\"] { border-radius: 4px; }"
               "QPushButton[pluginNode] { background: %3; color: %2; border: 1px solid %1;"
               " padding: 0 8px; font-size: 12px; }"
               "QPushButton[pluginNode][pluginMode=\"chrome\"],"
               " QPushButton[pluginNode=\"dropdown\"] { border-radius: 0; }"
               "QPushButton[pluginNode][pluginMode=\"dialog\"] { border-radius: 4px; min-height: 24px; }"
               "QPushButton[pluginNode]:hover { background: %4; }"
               "QPushButton[pluginNode][pluginMode=\"dialog\"]:focus { border-color: %5; }"
               "QLabel[pluginNode=\"label\"] { font-size: 14px; }"
               "QLabel[pluginNode=\"field-label\"] { font-size: 12px; }")
        .arg(c("border"), c("foreground"), c("secondary.background"),
             c("secondary.hover.background"), c("ring"));
}

}  // namespace

// Gives the dialog's host the same rules that a chrome group sets on itself; the mode property in
// the selectors separates the two looks.
QString plugin_node_style_sheet() {
    return node_style_sheet();
}

ChromeGroup::ChromeGroup(Orvane& root, bool side, const QString& name, QWidget* parent)
    : QWidget(parent), root_(&root), side_(side) {
    setObjectName(name);
    auto* row = bare_layout(QBoxLayout::LeftToRight, this);
    list_ = std::make_unique<NodeList>(this, row);
    // Holds the group at the width its nodes ask for, so spare room goes elsewhere.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setStyleSheet(node_style_sheet());
}

ChromeGroup::~ChromeGroup() = default;

void ChromeGroup::show_nodes(const std::vector<ui_model::AnnotatedUiNode>& nodes) {
    // The items point into this list, so it is filled completely before an address is taken, and
    // it has to last until render returns.
    std::vector<UiNodeContext> contexts;
    contexts.reserve(nodes.size());
    // Each node gets a context of its own, since the nodes of one group may come from different
    // plug-ins. The null dialog leaves the views without inputs.
    for (const auto& n : nodes)
        contexts.push_back(UiNodeContext{n.annotation, &no_bindings_, nullptr, root_, side_});
    std::vector<NodeList::Item> items;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        items.push_back({&nodes[i].node, &contexts[i]});
    list_->render(items);
    // An empty group is hidden so that it takes no room in the panel.
    setVisible(!nodes.empty());
}

}  // namespace orvane::app::plugin_ui
