// Components: ownership, names, the component list and exact class names; properties.
#include <gtest/gtest.h>

#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/NumberEdit.h"
#include "classlib/StdCtrls.h"

namespace {

// Counts its destruction and records the destruction order.
class Probe : public TComponent {
 public:
  Probe(TComponent* owner, std::vector<std::string>* log, std::string name) : TComponent(owner), log_(log), name_(std::move(name)) {}
  ~Probe() override { log_->push_back(name_); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

TEST(Component, OwnerListsAndFreesItsComponentsLastFirst) {
  std::vector<std::string> freed;
  {
    TComponent owner(nullptr);
    auto* a = new Probe(&owner, &freed, "a");
    auto* b = new Probe(&owner, &freed, "b");
    new Probe(b, &freed, "b.child");
    auto* c = new Probe(&owner, &freed, "c");
    EXPECT_EQ(owner.ComponentCount, 3);
    EXPECT_EQ(owner.Components[0], a);
    EXPECT_EQ(owner.Components[2], c);
    EXPECT_EQ(a->Owner, &owner);
    delete a;  // leaves its owner's list
    EXPECT_EQ(owner.ComponentCount, 2);
    EXPECT_EQ(owner.Components[0], b);
  }
  // A component's own destructor runs before the components it owns are freed.
  EXPECT_EQ(freed, (std::vector<std::string>{"a", "c", "b", "b.child"}));
}

TEST(Component, NamesAreFoundIgnoringCaseAndAreUnique) {
  TComponent owner(nullptr);
  auto* panel = new TComponent(&owner);
  panel->Name = "plColumn1";
  auto* image = new TComponent(&owner);
  image->Name = "Im1";
  image->Tag = 111;
  EXPECT_EQ(owner.FindComponent("PLCOLUMN1"), panel);
  EXPECT_EQ(owner.FindComponent("im1"), image);
  EXPECT_EQ(owner.FindComponent("im2"), nullptr);
  EXPECT_EQ(image->Tag, 111);
  try {
    image->Name = "PlColumn1";
    FAIL();
  } catch (const EComponentError& e) {
    EXPECT_EQ(e.Message, "A component named PlColumn1 already exists");
  }
  EXPECT_EQ(image->Name.get(), "Im1");
  panel->Name = "PLCOLUMN1";  // its own name in another case
}

namespace Fabreset {
class TfmMain : public TForm {
 public:
  using TForm::TForm;
};
}  // namespace Fabreset

class TMyLabel : public TLabel {
 public:
  using TLabel::TLabel;
};

// A loader that walks a form's components must tell the classes apart exactly: a class derived from
// TLabel is not a TLabel.
TEST(Component, ClassNamesAreExact) {
  Fabreset::TfmMain form(nullptr);
  new TLabel(&form);
  new TButton(&form);
  new TMyLabel(&form);
  new TumNumberEdit(&form);
  new TEdit(&form);
  new TTimer(&form);
  std::vector<std::string> names;
  for (int i = 0; i < form.ComponentCount; ++i) names.push_back(form.Components[i]->ClassName());
  EXPECT_EQ(names, (std::vector<std::string>{"TLabel", "TButton", "TMyLabel", "TumNumberEdit", "TEdit", "TTimer"}));
  EXPECT_EQ(form.ClassName(), "TfmMain");
}

TEST(Property, ReadsAndAssignsLikeFields) {
  TForm form(nullptr);
  auto* a = new TEdit(&form);
  auto* b = new TLabel(&form);
  a->Text = "178C";
  b->Caption = a->Text;               // property to property
  EXPECT_TRUE(b->Caption == "178C");  // comparisons and concatenation on the value
  EXPECT_TRUE("178C" == b->Caption);
  EXPECT_FALSE(b->Caption != a->Text);
  EXPECT_EQ("ID " + b->Caption + "h", "ID 178Ch");
  a->Left = 10;
  a->Left += 5;
  EXPECT_EQ(a->Left * 2, 30);
  EXPECT_TRUE(a->Left > 14 && a->Left <= 15);
  a->Enabled = false;
  EXPECT_TRUE(!a->Enabled);
  a->Font->Color = clRed;  // a sub-object through the property
  EXPECT_EQ(a->Font->Color, clRed);
}

}  // namespace
