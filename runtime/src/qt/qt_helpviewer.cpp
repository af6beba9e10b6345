// SPDX-License-Identifier: MIT
// The built-in help viewer's window: Back and Index buttons, a search field
// and the page (a topic, the index or the search results) in a text browser
// whose links lead to other topics. It shows the model's HelpViewerModel
// and hands every user action back to the model (InputHelp*).
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "qt/qt_view.h"
#include "refhelp.h"

namespace ui::detail::qt {

namespace {

QString Html(const std::string& s) { return FromModel(s).toHtmlEscaped(); }

QString LinkHtml(int topic, const std::string& text) {
  return QStringLiteral("<a href=\"topic:%1\">%2</a>").arg(topic).arg(Html(text));
}

// The page as HTML, its links in the order of HelpViewerLinks().
QString PageHtml() {
  const HelpViewerModel& m = HelpViewerState();
  const refhelp::Document& doc = HelpViewerDocument();
  QString h = QStringLiteral("<h2>%1</h2>").arg(Html(HelpViewerTitle()));
  if (!m.note.empty())
    h += QStringLiteral("<table width=\"100%\" cellpadding=\"6\" bgcolor=\"#FFF4C2\"><tr><td>"
                        "<font color=\"#3A2A00\">%1</font></td></tr></table>")
             .arg(Html(m.note));
  if (m.page == HELP_PAGE_SEARCH) {
    if (m.results.empty())
      h += QStringLiteral("<p>No topic contains these words.</p>");
    for (int t : m.results)
      h += QStringLiteral("<p>") + LinkHtml(t, doc.topics[static_cast<size_t>(t)].title) +
           QStringLiteral("</p>");
    return h;
  }
  if (m.page == HELP_PAGE_INDEX) {
    int section = -1;
    for (size_t t = 0; t < doc.topics.size(); ++t) {
      const refhelp::Topic& topic = doc.topics[t];
      if (topic.section != section) {
        section = topic.section;
        h += QStringLiteral("<h3>%1</h3>").arg(Html(doc.sections[static_cast<size_t>(section)]));
      }
      h += QStringLiteral("<div>") + LinkHtml(static_cast<int>(t), topic.title) +
           QStringLiteral("</div>");
    }
    return h;
  }
  bool inList = false;
  for (const refhelp::Block& b : refhelp::Blocks(doc.topics[static_cast<size_t>(m.page)].body)) {
    QString runs;
    for (const refhelp::Run& r : b.runs) runs += r.link >= 0 ? LinkHtml(r.link, r.text) : Html(r.text);
    if (b.kind == refhelp::BLOCK_ITEM) {
      if (!inList) h += QStringLiteral("<ul>");
      inList = true;
      h += QStringLiteral("<li>") + runs + QStringLiteral("</li>");
      continue;
    }
    if (inList) h += QStringLiteral("</ul>");
    inList = false;
    if (b.kind == refhelp::BLOCK_PREFORMATTED)
      h += QStringLiteral("<pre>") + runs + QStringLiteral("</pre>");
    else
      h += QStringLiteral("<p>") + runs + QStringLiteral("</p>");
  }
  if (inList) h += QStringLiteral("</ul>");
  return h;
}

}  // namespace

class HelpWindow final : public QWidget {
 public:
  explicit HelpWindow(QtView* view) : view_(view) {
    setObjectName(QStringLiteral("morvenHelpViewer"));
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    back_ = new QPushButton(QStringLiteral("&Back"), this);
    back_->setObjectName(QStringLiteral("helpBack"));
    index_ = new QPushButton(QStringLiteral("&Index"), this);
    index_->setObjectName(QStringLiteral("helpIndex"));
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("helpSearch"));
    search_->setPlaceholderText(QStringLiteral("Search topics"));
    search_->setClearButtonEnabled(true);
    bar->addWidget(back_);
    bar->addWidget(index_);
    bar->addWidget(search_, 1);
    layout->addLayout(bar);
    text_ = new QTextBrowser(this);
    text_->setObjectName(QStringLiteral("helpText"));
    text_->setOpenLinks(false);
    text_->setOpenExternalLinks(false);
    layout->addWidget(text_, 1);
    resize(620, 560);
    // Esc closes the viewer, as the window's close does (from the search
    // field too: a line edit leaves Esc alone).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { close(); });

    connect(back_, &QPushButton::clicked, this, [this] { view_->UserHelp([] { return InputHelpBack(); }); });
    connect(index_, &QPushButton::clicked, this, [this] { view_->UserHelp([] { return InputHelpIndex(); }); });
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
      std::string s = text.toStdString();
      view_->UserHelp([&] { return InputHelpSearch(s); });
    });
    // Enter in the search field opens the first topic found.
    connect(search_, &QLineEdit::returnPressed, this, [this] {
      const HelpViewerModel& m = HelpViewerState();
      if (m.page != HELP_PAGE_SEARCH || m.results.empty()) return;
      int first = m.results.front();
      view_->UserHelp([first] { return InputHelpLink(first); });
    });
    connect(text_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
      QString s = url.toString();
      if (!s.startsWith(QStringLiteral("topic:"))) return;
      bool ok = false;
      int topic = s.mid(6).toInt(&ok);
      if (ok) view_->UserHelp([topic] { return InputHelpLink(topic); });
    });
  }

  // Shows the model's state.
  void Update() {
    const HelpViewerModel& m = HelpViewerState();
    if (!m.open) {
      hide();
      return;
    }
    std::string file = m.file;
    size_t slash = file.find_last_of('/');
    setWindowTitle(QStringLiteral("Help - ") + FromModel(slash == std::string::npos ? file : file.substr(slash + 1)));
    QString search = FromModel(m.search);
    if (search_->text() != search) search_->setText(search);
    back_->setEnabled(!m.back.empty());
    if (m.serial != shownSerial_) {
      shownSerial_ = m.serial;
      text_->setHtml(PageHtml());
    }
    if (!isVisible()) {
      KeepOnScreen();
      show();
      KeepOnScreen();  // now with its frame, where the platform gives one
    }
    raise();
    activateWindow();
  }

  // A screen too small for the viewer (a small or scaled screen) gets it
  // shrunk to its free area and moved inside it; the page then scrolls.
  void KeepOnScreen() {
    const QScreen* shown = screen();
    if (!shown) return;
    const QRect free = shown->availableGeometry();
    const QRect frame = frameGeometry();  // the geometry itself while it has no frame
    const QSize extra = frame.size() - this->size();
    const QSize size = this->size().boundedTo(free.size() - extra);
    if (size != this->size()) resize(size);
    const QSize outer = size + extra;
    if (!free.contains(QRect(frame.topLeft(), outer))) {
      move(std::clamp(frame.x(), free.left(), free.right() + 1 - outer.width()),
           std::clamp(frame.y(), free.top(), free.bottom() + 1 - outer.height()));
    }
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    // The model closes the viewer; Update() then hides the window.
    e->ignore();
    view_->UserHelp([] { return InputHelpClose(); });
  }

 private:
  QtView* view_;
  QPushButton* back_ = nullptr;
  QPushButton* index_ = nullptr;
  QLineEdit* search_ = nullptr;
  QTextBrowser* text_ = nullptr;
  uint64_t shownSerial_ = 0;
};

void QtView::HelpViewerChanged() {
  EnsureApp();
  if (helpWindow_ == nullptr) {
    if (!HelpViewerState().open) return;
    helpWindow_ = new HelpWindow(this);
  }
  helpWindow_->Update();
}

void QtView::UserHelp(const std::function<int()>& input) {
  Busy busy(this);
  input();
}

void QtView::DeleteHelpWindow() {
  delete helpWindow_;
  helpWindow_ = nullptr;
}

}  // namespace ui::detail::qt
