// The common controls: progress bars, page controls with their tab sheets, tree views and rich edits.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "classlib/Controls.h"
#include "classlib/StdCtrls.h"

class QProgressBar;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TPageControl;
class TTreeNodes;
class TTreeView;

// A progress bar without text. Position stays within Min .. Max.
class TProgressBar : public TWinControl {
 public:
  explicit TProgressBar(TComponent* owner);

  Property<TProgressBar, int> Min{this, &TProgressBar::GetMin, &TProgressBar::SetMin};
  Property<TProgressBar, int> Max{this, &TProgressBar::GetMax, &TProgressBar::SetMax};
  Property<TProgressBar, int> Position{this, &TProgressBar::GetPosition, &TProgressBar::SetPosition};
  Property<TProgressBar, int> Step{this, &TProgressBar::GetStep, &TProgressBar::SetStep};
  // A look of the bar on Windows; kept for the class library's interface.
  Property<TProgressBar, bool> Smooth{this, &TProgressBar::GetSmooth, &TProgressBar::SetSmooth};

  void StepIt() { SetPosition(position_ + step_); }
  void StepBy(int delta) { SetPosition(position_ + delta); }

 private:
  int GetMin() const { return min_; }
  void SetMin(int v);
  int GetMax() const { return max_; }
  void SetMax(int v);
  int GetPosition() const { return position_; }
  void SetPosition(int v);
  int GetStep() const { return step_; }
  void SetStep(int v) { step_ = v; }
  bool GetSmooth() const { return smooth_; }
  void SetSmooth(bool v) { smooth_ = v; }
  void ShowRange();

  int min_ = 0, max_ = 100, position_ = 0, step_ = 10;
  bool smooth_ = false;
};

// One page of a page control; setting PageControl (or Parent to a page control) adds its tab.
class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TComponent* owner);
  ~TTabSheet() override;

  Property<TTabSheet, TPageControl*> PageControl{this, &TTabSheet::GetPageControl, &TTabSheet::SetPageControl};
  Property<TTabSheet, bool> TabVisible{this, &TTabSheet::GetTabVisible, &TTabSheet::SetTabVisible};
  // Position among the page control's pages; -1 without a page control.
  ReadOnlyProperty<TTabSheet, int> PageIndex{this, &TTabSheet::GetPageIndex};

 protected:
  void ShowText() override;
  void ParentChanged(TWinControl* oldParent) override;
  void ApplyBounds() override {}
  void ApplyVisible() override {}

 private:
  friend class TPageControl;
  TPageControl* GetPageControl() const;
  void SetPageControl(TPageControl* pageControl);
  bool GetTabVisible() const { return tabVisible_; }
  void SetTabVisible(bool v);
  int GetPageIndex() const;

  bool tabVisible_ = true;
};

// Pages with tabs. Selecting a tab by the user runs OnChange; setting ActivePage runs nothing.
class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TComponent* owner);
  ~TPageControl() override;

  ReadOnlyProperty<TPageControl, int> PageCount{this, &TPageControl::GetPageCount};
  ReadOnlyIndexedProperty<TPageControl, TTabSheet*> Pages{this, &TPageControl::GetPage};
  Property<TPageControl, TTabSheet*> ActivePage{this, &TPageControl::GetActivePage, &TPageControl::SetActivePage};
  Property<TPageControl, int> ActivePageIndex{this, &TPageControl::GetActivePageIndex, &TPageControl::SetActivePageIndex};
  TNotifyEvent OnChange;

 private:
  friend class TTabSheet;
  int GetPageCount() const { return int(sheets_.size()); }
  TTabSheet* GetPage(int index) const;
  TTabSheet* GetActivePage() const;
  void SetActivePage(TTabSheet* sheet);
  int GetActivePageIndex() const;
  void SetActivePageIndex(int index);
  QTabWidget* Tabs() const;
  void AddSheet(TTabSheet* sheet);
  void RemoveSheet(TTabSheet* sheet);
  int IndexOf(const TTabSheet* sheet) const;

  std::vector<TTabSheet*> sheets_;
  bool updating_ = false;
};

// A node of a tree view.
class TTreeNode : public TObject {
 public:
  Property<TTreeNode, AnsiString> Text{this, &TTreeNode::GetText, &TTreeNode::SetText};
  ReadOnlyProperty<TTreeNode, TTreeNode*> Parent{this, &TTreeNode::GetParent};
  // The node's own children.
  ReadOnlyProperty<TTreeNode, int> Count{this, &TTreeNode::GetCount};
  ReadOnlyIndexedProperty<TTreeNode, TTreeNode*> Item{this, &TTreeNode::GetItem};
  // Position in the whole tree, counted depth first from 0.
  ReadOnlyProperty<TTreeNode, int> AbsoluteIndex{this, &TTreeNode::GetAbsoluteIndex};
  ReadOnlyProperty<TTreeNode, int> Level{this, &TTreeNode::GetLevel};
  Property<TTreeNode, bool> Expanded{this, &TTreeNode::GetExpanded, &TTreeNode::SetExpanded};
  void* Data = nullptr;

  ~TTreeNode() override;

 private:
  friend class TTreeNodes;
  friend class TTreeView;
  TTreeNode(TTreeNodes* owner, TTreeNode* parent, AnsiString text);
  AnsiString GetText() const { return text_; }
  void SetText(AnsiString v);
  TTreeNode* GetParent() const { return parent_; }
  int GetCount() const { return int(children_.size()); }
  TTreeNode* GetItem(int index) const;
  int GetAbsoluteIndex() const;
  int GetLevel() const;
  bool GetExpanded() const;
  void SetExpanded(bool v);

  TTreeNodes* owner_;
  TTreeNode* parent_;
  AnsiString text_;
  std::vector<std::unique_ptr<TTreeNode>> children_;
  QTreeWidgetItem* item_;
};

// The nodes of a tree view, in depth-first order.
class TTreeNodes : public TObject {
 public:
  ~TTreeNodes() override;

  ReadOnlyProperty<TTreeNodes, int> Count{this, &TTreeNodes::GetCount};
  // The node at an absolute (depth-first) index.
  ReadOnlyIndexedProperty<TTreeNodes, TTreeNode*> Item{this, &TTreeNodes::GetItem};

  // A new last node on sibling's level (the top level for a null sibling).
  TTreeNode* Add(TTreeNode* sibling, const AnsiString& text);
  // A new last child of parent (a top-level node for a null parent).
  TTreeNode* AddChild(TTreeNode* parent, const AnsiString& text);
  void Clear();

 private:
  friend class TTreeView;
  friend class TTreeNode;
  explicit TTreeNodes(TTreeView* view) : view_(view) {}
  // Visits the nodes depth first; stops when visit returns true (and returns true then).
  static bool Visit(const std::vector<std::unique_ptr<TTreeNode>>& nodes, const std::function<bool(TTreeNode*)>& visit);
  int GetCount() const;
  TTreeNode* GetItem(int index) const;

  TTreeView* view_;
  std::vector<std::unique_ptr<TTreeNode>> roots_;
};

class TTreeView : public TWinControl {
 public:
  explicit TTreeView(TComponent* owner);
  ~TTreeView() override;

  ReadOnlyProperty<TTreeView, TTreeNodes*> Items{this, &TTreeView::GetItems};
  Property<TTreeView, bool> ShowButtons{this, &TTreeView::GetShowButtons, &TTreeView::SetShowButtons};
  ReadOnlyProperty<TTreeView, TTreeNode*> Selected{this, &TTreeView::GetSelected};

  void FullExpand();

 private:
  friend class TTreeNodes;
  friend class TTreeNode;
  TTreeNodes* GetItems() const { return nodes_.get(); }
  bool GetShowButtons() const { return showButtons_; }
  void SetShowButtons(bool v);
  TTreeNode* GetSelected() const;
  QTreeWidget* Tree() const;

  std::unique_ptr<TTreeNodes> nodes_;
  bool showButtons_ = true;
};

// The text of a rich-text document: paragraphs become lines, \'hh escapes bytes in the active code
// page, \u characters are converted to it; fonts, colours, pictures and other groups that hold no
// text are left out. Text that does not start with "{\rtf" is returned as it is.
AnsiString RtfToText(const std::string& rtf);

// A read-mostly text view whose Lines->LoadFromFile reads rich text (shown as plain text).
class TRichEdit : public TMemo {
 public:
  explicit TRichEdit(TComponent* owner);

  // True: LoadFromFile takes the file's bytes as plain text.
  Property<TRichEdit, bool> PlainText{this, &TRichEdit::GetPlainText, &TRichEdit::SetPlainText};

 private:
  bool GetPlainText() const { return plainText_; }
  void SetPlainText(bool v);
  bool plainText_ = false;
};
