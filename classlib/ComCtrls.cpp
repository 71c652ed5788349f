// Progress bars, page controls and tree views over QProgressBar, QTabWidget and QTreeWidget.
#include "classlib/ComCtrls.h"

#include <QProgressBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>

#include "classlib/CodePage.h"
#include "classlib/QtBridge.h"

using classlib_detail::ToQString;

// ---- TProgressBar ------------------------------------------------------------------------------

TProgressBar::TProgressBar(TComponent* owner) : TWinControl(owner) {
  // Defaults are set before AttachWidget. It only falls back to the widget's size hint when width_
  // and height_ are both zero, so this control keeps 150x16.
  width_ = 150;
  height_ = 16;
  tabStop_ = false;
  // The text is hidden, so the bar shows only its fill. ShowRange then pushes the default range
  // 0..100 and position 0 to the widget.
  auto* bar = new QProgressBar;
  bar->setTextVisible(false);
  AttachWidget(bar);
  ShowRange();
}

// Pushes min_, max_ and position_ to the widget. A Max below Min is shown as an empty range at
// Min: Min 50 with Max 20 gives the range 50..50.
void TProgressBar::ShowRange() {
  if (auto* bar = static_cast<QProgressBar*>(Widget())) {
    bar->setRange(min_, std::max(min_, max_));
    bar->setValue(position_);
  }
}

void TProgressBar::SetMin(int v) {
  min_ = v;
  // Re-clamps the position into the new range. std::clamp needs its low bound not above its high
  // bound, hence max(min_, max_): with Min 80, Max 20 and Position 30, the position becomes 80.
  position_ = std::clamp(position_, min_, std::max(min_, max_));
  ShowRange();
}

void TProgressBar::SetMax(int v) {
  max_ = v;
  position_ = std::clamp(position_, min_, std::max(min_, max_));
  ShowRange();
}

// StepIt and StepBy land here, so stepping past Max stops at Max. Position 95 with Step 10 gives
// 100.
void TProgressBar::SetPosition(int v) {
  position_ = std::clamp(v, min_, std::max(min_, max_));
  ShowRange();
}

// ---- TTabSheet / TPageControl ------------------------------------------------------------------

TTabSheet::TTabSheet(TComponent* owner) : TWinControl(owner) {
  // The tab widget sizes and shows the page, which is why ApplyBounds and ApplyVisible do nothing
  // for a sheet.
  tabStop_ = false;
  AttachWidget(new QWidget);
}

TTabSheet::~TTabSheet() {
  // Takes the page out of the tab widget before TControl's destructor deletes the page widget, so
  // the tab widget is not left holding a deleted page.
  if (TPageControl* pc = GetPageControl()) pc->RemoveSheet(this);
}

TPageControl* TTabSheet::GetPageControl() const { return dynamic_cast<TPageControl*>(Parent.get()); }

void TTabSheet::SetPageControl(TPageControl* pageControl) { Parent = pageControl; }

// Runs after Parent has changed. Leaving a page control removes the tab. Joining one adds a tab,
// and addTab reparents the page widget, so the default reparenting runs only when the new parent
// is not a page control.
void TTabSheet::ParentChanged(TWinControl* oldParent) {
  if (auto* old = dynamic_cast<TPageControl*>(oldParent)) old->RemoveSheet(this);
  if (TPageControl* pc = GetPageControl())
    pc->AddSheet(this);
  else
    TWinControl::ParentChanged(oldParent);
}

int TTabSheet::GetPageIndex() const {
  TPageControl* pc = GetPageControl();
  return pc ? pc->IndexOf(this) : -1;
}

void TTabSheet::ShowText() {
  TPageControl* pc = GetPageControl();
  // Only the tab caption is updated here. Without a page control the text stays stored, and
  // AddSheet uses it when the sheet joins one.
  if (pc && pc->Tabs()) pc->Tabs()->setTabText(pc->IndexOf(this), ToQString(text_));
}

void TTabSheet::SetTabVisible(bool v) {
  // Stored even without a page control, so that AddSheet can apply it when the sheet joins one
  // later.
  tabVisible_ = v;
  TPageControl* pc = GetPageControl();
  if (pc && pc->Tabs()) pc->Tabs()->setTabVisible(pc->IndexOf(this), v);
}

TPageControl::TPageControl(TComponent* owner) : TWinControl(owner) {
  width_ = 289;
  height_ = 193;
  auto* tabs = new QTabWidget;
  // currentChanged also fires for tab changes made by code. updating_ is set around those changes,
  // so only the user's selections run OnChange.
  QObject::connect(tabs, &QTabWidget::currentChanged, tabs, [this](int) {
    if (!updating_ && OnChange) classlib_detail::Guarded(this, [&] { OnChange(this); });
  });
  AttachWidget(tabs);
}

TPageControl::~TPageControl() {
  // Page widgets are detached before the tab widget is deleted with this control, so Qt does not
  // delete widgets that their TTabSheets still hold.
  for (TTabSheet* sheet : sheets_)
    if (QWidget* page = sheet->Widget()) page->setParent(nullptr);
  sheets_.clear();
}

QTabWidget* TPageControl::Tabs() const { return static_cast<QTabWidget*>(Widget()); }

int TPageControl::IndexOf(const TTabSheet* sheet) const {
  auto it = std::find(sheets_.begin(), sheets_.end(), sheet);
  return it == sheets_.end() ? -1 : int(it - sheets_.begin());
}

// The sheet is listed even without a widget, so PageCount counts it; only a sheet with a widget
// gets a tab. addTab can make the new page current, and updating_ keeps that from running
// OnChange.
void TPageControl::AddSheet(TTabSheet* sheet) {
  sheets_.push_back(sheet);
  QTabWidget* tabs = Tabs();
  if (!tabs || !sheet->Widget()) return;
  updating_ = true;
  int index = tabs->addTab(sheet->Widget(), ToQString(sheet->text_));
  tabs->setTabVisible(index, sheet->tabVisible_);
  updating_ = false;
}

// A sheet not in the list is ignored. After removeTab the page widget is unparented, so it stays
// with its TTabSheet, which deletes it.
void TPageControl::RemoveSheet(TTabSheet* sheet) {
  int index = IndexOf(sheet);
  if (index < 0) return;
  sheets_.erase(sheets_.begin() + index);
  QTabWidget* tabs = Tabs();
  if (!tabs) return;
  updating_ = true;
  tabs->removeTab(index);
  if (QWidget* page = sheet->Widget()) page->setParent(nullptr);
  updating_ = false;
}

TTabSheet* TPageControl::GetPage(int index) const {
  // Throws for any index outside 0 .. PageCount-1 instead of returning null.
  if (index < 0 || index >= int(sheets_.size())) throw EInvalidOperation("Page index out of bounds (" + IntToStr(index) + ")");
  return sheets_[size_t(index)];
}

int TPageControl::GetActivePageIndex() const { return Tabs() ? Tabs()->currentIndex() : -1; }

TTabSheet* TPageControl::GetActivePage() const {
  int i = GetActivePageIndex();
  // The bounds check turns -1 (no tabs or no widget), or any index past sheets_, into null.
  return i >= 0 && i < int(sheets_.size()) ? sheets_[size_t(i)] : nullptr;
}

void TPageControl::SetActivePageIndex(int index) {
  // Indexes below -1 or past the last page are ignored without an error. A valid change runs no
  // OnChange.
  if (!Tabs() || index < -1 || index >= int(sheets_.size())) return;
  updating_ = true;
  Tabs()->setCurrentIndex(index);
  updating_ = false;
}

void TPageControl::SetActivePage(TTabSheet* sheet) { SetActivePageIndex(IndexOf(sheet)); }

// ---- Tree views --------------------------------------------------------------------------------

TTreeNode::TTreeNode(TTreeNodes* owner, TTreeNode* parent, AnsiString text)
    : owner_(owner), parent_(parent), text_(std::move(text)), item_(new QTreeWidgetItem) {
  // Each node makes its own item, which shows its text in the only column. AddChild then places
  // the item in the tree.
  item_->setText(0, ToQString(text_));
}

TTreeNode::~TTreeNode() = default;  // the tree widget owns and deletes the items

void TTreeNode::SetText(AnsiString v) {
  text_ = std::move(v);
  item_->setText(0, ToQString(text_));
}

// This is an index among the node's own children, not the absolute index.
TTreeNode* TTreeNode::GetItem(int index) const {
  if (index < 0 || index >= int(children_.size())) throw EInvalidOperation("Node index out of bounds (" + IntToStr(index) + ")");
  return children_[size_t(index)].get();
}

// Counts the ancestors: a top-level node is level 0 and its child is level 1.
int TTreeNode::GetLevel() const {
  int level = 0;
  for (TTreeNode* p = parent_; p; p = p->parent_) ++level;
  return level;
}

bool TTreeNode::GetExpanded() const { return item_->isExpanded(); }
void TTreeNode::SetExpanded(bool v) { item_->setExpanded(v); }

// Pre-order walk: a node is visited before its children. The first true from visit stops the whole
// walk through every level of recursion.
bool TTreeNodes::Visit(const std::vector<std::unique_ptr<TTreeNode>>& nodes, const std::function<bool(TTreeNode*)>& visit) {
  for (auto& node : nodes)
    if (visit(node.get()) || Visit(node->children_, visit)) return true;
  return false;
}

// Counts the nodes visited before this one. With top-level A (children A1, A2) and B, A is 0, A1
// is 1, A2 is 2 and B is 3. The result is -1 if the node is not reached from owner_'s roots.
int TTreeNode::GetAbsoluteIndex() const {
  int index = 0;
  int found = -1;
  TTreeNodes::Visit(owner_->roots_, [&](TTreeNode* n) {
    if (n == this) {
      found = index;
      return true;
    }
    ++index;
    return false;
  });
  return found;
}

TTreeNodes::~TTreeNodes() = default;

// Walks the whole tree on each call, so Count takes time linear in the number of nodes.
int TTreeNodes::GetCount() const {
  int count = 0;
  Visit(roots_, [&](TTreeNode*) {
    ++count;
    return false;
  });
  return count;
}

// Stops at the index-th node in depth-first order. A negative index, or one past the last node,
// visits every node and then throws.
TTreeNode* TTreeNodes::GetItem(int index) const {
  TTreeNode* found = nullptr;
  int i = 0;
  Visit(roots_, [&](TTreeNode* n) {
    if (i++ == index) found = n;
    return found != nullptr;
  });
  if (!found) throw EInvalidOperation("Node index out of bounds (" + IntToStr(index) + ")");
  return found;
}

// The new item joins the parent's item, or the tree's top level. The raw pointer stays valid when
// the vector grows, because only the unique_ptr moves, not the node.
TTreeNode* TTreeNodes::AddChild(TTreeNode* parent, const AnsiString& text) {
  auto node = std::unique_ptr<TTreeNode>(new TTreeNode(this, parent, text));
  TTreeNode* raw = node.get();
  if (parent) {
    parent->item_->addChild(raw->item_);
    parent->children_.push_back(std::move(node));
  } else {
    if (QTreeWidget* tree = view_->Tree()) tree->addTopLevelItem(raw->item_);
    roots_.push_back(std::move(node));
  }
  return raw;
}

TTreeNode* TTreeNodes::Add(TTreeNode* sibling, const AnsiString& text) {
  // A null sibling, or a top-level sibling, gives a new top-level node.
  return AddChild(sibling ? sibling->parent_ : nullptr, text);
}

void TTreeNodes::Clear() {
  // The tree widget deletes every item first. Destroying the nodes afterwards is harmless because
  // a node's destructor leaves its item alone.
  if (QTreeWidget* tree = view_->Tree()) tree->clear();
  roots_.clear();
}

// nodes_ keeps a pointer back to this view; AddChild and Clear reach the widget through it via
// Tree().
TTreeView::TTreeView(TComponent* owner) : TWinControl(owner), nodes_(new TTreeNodes(this)) {
  width_ = 121;
  height_ = 97;
  auto* tree = new QTreeWidget;
  // One column with no header, matching the single text column each item fills.
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  AttachWidget(tree);
}

TTreeView::~TTreeView() {
  // The items go with the widget; the nodes must not outlive the view's knowledge of them.
  nodes_->Clear();
}

QTreeWidget* TTreeView::Tree() const { return static_cast<QTreeWidget*>(Widget()); }

void TTreeView::SetShowButtons(bool v) {
  showButtons_ = v;
  // ShowButtons maps to the expand/collapse decorations of top-level items.
  if (QTreeWidget* tree = Tree()) tree->setRootIsDecorated(v);
}

void TTreeView::FullExpand() {
  if (QTreeWidget* tree = Tree()) tree->expandAll();
}

// Maps the widget's current item back to its node by a full depth-first search. Returns null when
// nothing is current or no node holds the item.
TTreeNode* TTreeView::GetSelected() const {
  QTreeWidget* tree = Tree();
  QTreeWidgetItem* current = tree ? tree->currentItem() : nullptr;
  if (!current) return nullptr;
  TTreeNode* found = nullptr;
  TTreeNodes::Visit(nodes_->roots_, [&](TTreeNode* n) {
    if (n->item_ == current) found = n;
    return found != nullptr;
  });
  return found;
}

// ---- Rich text ---------------------------------------------------------------------------------

namespace {

// Groups whose content is no text of the document.
bool IsHiddenDestination(const std::string& word) {
  static const char* const hidden[] = {"fonttbl", "colortbl", "stylesheet", "info",     "pict",      "header",
                                       "footer",  "headerl",  "headerr",    "footerl",  "footerr",   "listtable",
                                       "listoverridetable",   "rsidtbl",    "generator", "xmlnstbl", "themedata",
                                       "colorschememapping",  "latentstyles", "datastore", "filetbl", "revtbl",
                                       "object",  "fldinst",  "private"};
  // Exact, case-sensitive match on the control word's name. The group holding the word is hidden
  // from there to its closing brace, nested groups included.
  for (const char* h : hidden)
    if (word == h) return true;
  return false;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

AnsiString RtfToText(const std::string& rtf) {
  if (rtf.compare(0, 5, "{\\rtf") != 0) return rtf;
  struct Group {
    bool hidden;
    int fallbackChars;  // \ucN: characters that stand in for each \u character
  };
  // The bottom entry stands for text outside every group and is never popped, so an extra '}'
  // cannot empty the stack.
  std::vector<Group> groups{{false, 1}};
  AnsiString out;
  int skipFallback = 0;
  auto text = [&](const AnsiString& s) {
    if (groups.back().hidden) return;
    if (skipFallback > 0) {
      --skipFallback;
      return;
    }
    out += s;
  };
  size_t i = 0;
  while (i < rtf.size()) {
    char c = rtf[i];
    if (c == '{') {
      groups.push_back(groups.back());
      ++i;
      // A group opening with \* is an optional destination; its content is hidden whether or not
      // its word is known.
      if (rtf.compare(i, 2, "\\*") == 0) {
        groups.back().hidden = true;
        i += 2;
      }
      continue;
    }
    if (c == '}') {
      if (groups.size() > 1) groups.pop_back();
      // A closing brace cancels any fallback skip still pending.
      skipFallback = 0;
      ++i;
      continue;
    }
    // Raw line breaks are not text in RTF; lines come only from \par and \line.
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c != '\\') {
      text(AnsiString(1, c));
      ++i;
      continue;
    }
    // A control word or symbol.
    if (++i >= rtf.size()) break;
    char n = rtf[i];
    if (n == '\\' || n == '{' || n == '}') {
      text(AnsiString(1, n));
      ++i;
    } else if (n == '\'') {
      // \'hh reads two hex digits, e.g. \'e9 gives 233. Bad or missing digits give -1 and emit
      // nothing, and the three characters are skipped either way.
      int value = i + 2 < rtf.size() ? StrToIntDef("$" + rtf.substr(i + 1, 2), -1) : -1;
      i += 3;
      if (value >= 0) text(AnsiString(1, char(value)));
    } else if (IsLetter(n)) {
      // A control word is letters, then an optional signed number, then one optional space that
      // belongs to the word.
      size_t start = i;
      while (i < rtf.size() && IsLetter(rtf[i])) ++i;
      std::string word = rtf.substr(start, i - start);
      size_t numberStart = i;
      if (i < rtf.size() && rtf[i] == '-') ++i;
      while (i < rtf.size() && rtf[i] >= '0' && rtf[i] <= '9') ++i;
      bool hasNumber = i > numberStart;
      int number = hasNumber ? StrToIntDef(rtf.substr(numberStart, i - numberStart), 0) : 0;
      if (i < rtf.size() && rtf[i] == ' ') ++i;
      if (word == "par" || word == "line") {
        text("\n");
      } else if (word == "tab") {
        text("\t");
      } else if (word == "uc" && hasNumber) {
        groups.back().fallbackChars = number;
      } else if (word == "u" && hasNumber) {
        text(WideToAnsi(std::u16string(1, char16_t(number < 0 ? number + 65536 : number))));
        skipFallback = groups.back().fallbackChars;
      } else if (IsHiddenDestination(word)) {
        groups.back().hidden = true;
      }
    } else {
      // Among control symbols, \~ is a non-breaking space; any other symbol, such as \-, is
      // dropped.
      if (n == '~') text(" ");
      ++i;
    }
  }
  return out;
}

// Starts in rich-text mode, so Lines->LoadFromFile passes the file through RtfToText.
TRichEdit::TRichEdit(TComponent* owner) : TMemo(owner) { SetPlainText(false); }

void TRichEdit::SetPlainText(bool v) {
  plainText_ = v;
  // FileReader is the conversion MemoLines applies on load; null means no conversion.
  if (v)
    MemoLines()->FileReader = nullptr;
  else
    MemoLines()->FileReader = RtfToText;
}
