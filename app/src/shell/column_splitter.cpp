// The splitters of the list headers, made by the root view because they drive its drag.

#include <QMouseEvent>
#include <QPainter>

#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"

namespace orvane::app {

namespace {

// 5 px wide with a 1 px line down its middle. The press keeps Qt's implicit grab, so the
// moves and the release come here even outside the window.
class ColumnSplitter final : public QWidget {
  public:
    ColumnSplitter(Orvane& root, Orvane::ColumnPair columns, bool trailing, QWidget* parent)
        : QWidget(parent), root_(root), columns_(columns), trailing_(trailing) {
        setFixedSize(5, 24);
        setCursor(Qt::SplitHCursor);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(2, 0, 1, height()), theme::current_theme().qcolor("border"));
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        event->accept();
        root_.begin_splitter_drag(trailing_ ? DragKind::ColumnSplitter1 : DragKind::ColumnSplitter0,
                                  root_.mapFromGlobal(event->globalPosition()), columns_);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        root_.drag_step(root_.mapFromGlobal(event->globalPosition()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) root_.end_drags();
    }

  private:
    Orvane& root_;
    Orvane::ColumnPair columns_;
    bool trailing_;
};

}  // namespace

QWidget* Orvane::column_splitter(const QString& id, ColumnPair columns, bool trailing,
                                 QWidget* parent) {
    auto* splitter = new ColumnSplitter(*this, columns, trailing, parent);
    splitter->setObjectName(id);
    return splitter;
}

}  // namespace orvane::app
