/*
 * Tests the resource model through TListModule, a module that only stores resources in a list and
 * keeps their order. Lookup, sorting comparisons, name numbering and creation come from the model
 * itself. The tests cover parsing and next-name choice, sort order, creation at chosen indexes,
 * lookup and modified flags, choosing a details class by type or by content, and reading icon and
 * cursor images named by a group entry. The cursor test registers a resource table as a module
 * handle and frees it at the end.
 */
#include "icons/resource_model.h"

#include <gtest/gtest.h>

#include "icon_test_util.h"
#include "icons/sub_icon.h"
#include "platform/rtl/exceptions.h"
#include "platform/win/resources.h"

namespace {

// A container that keeps its resources in a list, as the PE and RES containers do.
class TListModule : public TResourceModule {
public:
  int GetResourceCount() const override { return int(FList.size()); }
  // at() throws on an index outside the list instead of reading past it.
  TResourceDetails* GetResource(int index) const override { return FList.at(size_t(index)).get(); }
  // The new resource always goes last, and its index is returned.
  int AddResource(std::unique_ptr<TResourceDetails> r) override {
    FList.push_back(std::move(r));
    return int(FList.size()) - 1;
  }
  void InsertResource(int index, std::unique_ptr<TResourceDetails> r) override {
    // An index outside 0 to size is ignored, and the resource is dropped with the unique_ptr.
    if (index >= 0 && size_t(index) <= FList.size()) FList.insert(FList.begin() + index, std::move(r));
  }
  int IndexOfResource(const TResourceDetails* r) const override {
    for (size_t i = 0; i < FList.size(); ++i)
      if (FList[i].get() == r) return int(i);
    return -1;
  }
  // Language 0, through CreateResourceDetailsByType, so any class registered for the type is
  // chosen.
  void Add(const std::string& type, const std::string& name, std::vector<uint8_t> bytes = {}) {
    AddResource(CreateResourceDetailsByType(this, 0, name, type, bytes.size(), bytes.data()));
  }
  void SortResources() override {
    // stable_sort keeps resources that compare equal in the order they were added.
    std::stable_sort(FList.begin(), FList.end(),
                     [](const auto& a, const auto& b) { return CompareResourceDetails(a.get(), b.get()) < 0; });
  }
  std::vector<std::unique_ptr<TResourceDetails>> FList;
};

TEST(ResourceModel, NumbersNamesAndSortOrder) {
  // Only whole strings of decimal digits convert, leading zeros allowed; a sign, a trailing letter
  // or an empty string gives -1.
  const std::pair<const char*, int64_t> numbers[] = {{"007", 7}, {"", -1}, {"-1", -1}, {"12a", -1}, {"0", 0}};
  for (const auto& [text, value] : numbers) EXPECT_EQ(ResourceNameToNumber(text), value) << text;

  TListModule m;
  EXPECT_EQ(NextResourceName(&m, "3"), "1");
  for (const char* name : {"B", "a", "10", "2"}) m.Add("3", name);
  m.Add("14", "1");
  m.Add("MYTYPE", "x");
  m.Add("3", "ABC");
  // One past the largest numeric type-3 name (10); text names and the "1" under type 14 do not
  // count.
  EXPECT_EQ(NextResourceName(&m, "3"), "11");
  m.SortResources();
  std::vector<std::string> order;
  for (int i = 0; i < m.GetResourceCount(); ++i)
    order.push_back(m.GetResource(i)->ResourceType() + ":" + m.GetResource(i)->Name());
  // Text types sort before numeric ones, and numeric types go by value. Within a type, text names
  // come first in case-insensitive order (a, ABC, B; plain ASCII would put a last), then numbers
  // by value (2 before 10).
  EXPECT_EQ(order, (std::vector<std::string>{"MYTYPE:x", "3:a", "3:ABC", "3:B", "3:2", "3:10", "14:1"}));
}

TEST(ResourceModel, NewResourcesGoWhereTheyAreAsked) {
  TListModule m;
  m.Add("3", "A");
  m.Add("3", "B");
  // Appended at index 2; the insert at index 1 that follows pushes it to 3.
  TResourceDetails* appended = CreateNew(TResourceDetails::Class(), m, 1033, "C");
  TResourceDetails* inserted = CreateNewAt(TResourceDetails::Class(), m, 0, "D", 1);
  ASSERT_NE(appended, nullptr);
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(m.IndexOfResource(appended), 3);
  EXPECT_EQ(m.IndexOfResource(inserted), 1);
  EXPECT_EQ(appended->Module(), &m);
  EXPECT_EQ(appended->Language(), 1033u);
  EXPECT_EQ(inserted->ResourceType(), TResourceDetails::Class().TypeName);
  // An index the module does not take leaves nothing behind.
  EXPECT_EQ(CreateNewAt(TResourceDetails::Class(), m, 0, "E", 9), nullptr);
  // Index 9 is refused, so CreateNewAt returns nullptr and the count stays 4.
  EXPECT_EQ(m.GetResourceCount(), 4);
  // Without a module the resource is the caller's.
  std::unique_ptr<TResourceDetails> free = CreateNew(TResourceDetails::Class(), 0, "F");
  EXPECT_EQ(free->Module(), nullptr);
  EXPECT_EQ(free->Name(), "F");
}

TEST(ResourceModel, LookUpIsExactAndStreamingIsRefused) {
  TListModule m;
  m.Add("14", "MAINICON", {1, 2, 3});
  EXPECT_NE(m.FindByTypeAndName("14", "MAINICON"), nullptr);
  // Names compare case-sensitively, and the type must match as well.
  EXPECT_EQ(m.FindByTypeAndName("14", "mainicon"), nullptr);
  EXPECT_EQ(m.FindByTypeAndName("3", "MAINICON"), nullptr);
  EXPECT_EQ(m.FindByTypeAndName("14", "MAINICON")->Data().Size(), 3);
  TMemoryStream s;
  try {
    m.SaveToStream(s);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Module doesn't support streaming");
  }
  // Renaming marks the resource and deleting marks the module. ClearModified clears both levels,
  // as the remaining resource shows.
  m.GetResource(0)->Rename("OTHER");
  EXPECT_TRUE(m.GetResource(0)->Modified());
  m.DeleteResource(0);
  EXPECT_TRUE(m.Modified());
  m.ClearModified();
  EXPECT_FALSE(m.Modified());
  EXPECT_FALSE(m.GetResource(0)->Modified());
}

// A registered class that claims raw data beginning with "BM" and the type "77".
std::unique_ptr<TResourceDetails> MakeTagged(TResourceModule* module, uint32_t language, const std::string& name,
                                             const std::string& type, size_t size, const uint8_t* bytes) {
  // Version 77 marks resources built by this class, so a test can tell which class was chosen.
  auto r = std::make_unique<TResourceDetails>(module, language, name, type, size, bytes);
  r->SetVersion(77);
  return r;
}
bool ClaimsBm(size_t size, const uint8_t* bytes) { return size >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }

TEST(ResourceModel, ClassChoiceByTypeThenByContent) {
  const TResourceDetailsClass tagged{"77", nullptr, &ClaimsBm, &MakeTagged};
  RegisterResourceDetailsClass(&tagged);
  const uint8_t bm[] = {'B', 'M', 0};
  const uint8_t other[] = {1, 2};
  // The registered type wins even for data without "BM". For other types, "BM" data selects the
  // class by content, whether the type is a number or a name; other data gets the plain class,
  // version 0.
  EXPECT_EQ(CreateResourceDetailsByType(nullptr, 0, "1", "77", 2, other)->Version(), 77u);
  EXPECT_EQ(CreateResourceDetailsByType(nullptr, 0, "1", "10", 3, bm)->Version(), 77u);  // by content
  EXPECT_EQ(CreateResourceDetailsByType(nullptr, 0, "1", "NAMED", 3, bm)->Version(), 77u);
  EXPECT_EQ(CreateResourceDetailsByType(nullptr, 0, "1", "10", 2, other)->Version(), 0u);
  // Once unregistered, type "77" falls back to the plain class.
  UnregisterResourceDetailsClass(&tagged);
  EXPECT_EQ(CreateResourceDetailsByType(nullptr, 0, "1", "77", 2, other)->Version(), 0u);
}

TEST(ResourceModel, IconImageFromAGroupEntry) {
  TListModule m;
  const auto dib = icontest::DibImage(16, 16, 4);
  m.Add("3", "7", dib);
  TIconGroupEntry entry;
  entry.head.dwBytesInRes = 5;  // the resource's own length wins
  entry.nID = 7;
  TCustomMemoryStream group(&entry, sizeof entry);
  auto im = TSubIcon::CreateFromResourceModule<TResourceIconImage>(group, m);
  // Bytes and length come from the type-3 resource with id 7, not from the 5 that the entry
  // claims.
  EXPECT_EQ(im->Bits(), dib);
  EXPECT_EQ(im->BytesInRes(), dib.size());
  EXPECT_EQ(im->GetDescription(), "16x16x16");
  entry.nID = 8;
  TCustomMemoryStream missing(&entry, sizeof entry);
  // A missing id gives an image without bits instead of an exception.
  EXPECT_FALSE(TSubIcon::CreateFromResourceModule(missing, m)->HasBits());
}

TEST(ResourceModel, CursorResourceCarriesItsHotspot) {
  auto table = std::make_unique<TResourceTable>();
  auto bytes = icontest::DibImage(32, 32, 1);
  // The cursor resource opens with two little-endian hotspot words, x = 3 and y = 9, before the
  // DIB.
  bytes.insert(bytes.begin(), {3, 0, 9, 0});
  const uint32_t size = uint32_t(bytes.size());
  table->Add(TResourceId::FromInteger(1), TResourceId::FromInteger(4), 0, bytes);
  HMODULE module = RegisterResourceModule(std::move(table));
  TIconGroupEntry entry;
  entry.head.dwBytesInRes = size;
  entry.nID = 4;
  TCustomMemoryStream group(&entry, sizeof entry);
  auto cur = TSubIcon::CreateFromCursorResource<TResourceCursorImage>(group, module);
  EXPECT_EQ(cur->HotspotX(), 3);
  EXPECT_EQ(cur->HotspotY(), 9);
  // BytesInRes leaves out the 4 hotspot bytes.
  EXPECT_EQ(cur->BytesInRes(), size - 4);
  // Unlike the icon image, a cursor entry whose byte count differs from the resource's size is
  // refused.
  entry.head.dwBytesInRes = size + 1;
  TCustomMemoryStream wrong(&entry, sizeof entry);
  try {
    TSubIcon::CreateFromCursorResource(wrong, module);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid resource size");
  }
  entry.nID = 5;
  TCustomMemoryStream absent(&entry, sizeof entry);
  // A missing cursor id throws EResNotFound instead of giving an empty image.
  EXPECT_THROW(TSubIcon::CreateFromCursorResource(absent, module), EResNotFound);
  FreeLibrary(module);
}

}  // namespace
