/*
 * Checks that a doubly linked list stays sorted as elements are inserted, for each key type used
 * here and for a caller's own comparison. Most tests store the insertion index as the node's
 * value, so one vector of indexes read from front to back describes the resulting order. A list
 * must be given its element size and key type through Init before the first insert; clearing keeps
 * both, so it can be filled again at once.
 */
#include "support/ordered_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/memory.h"

namespace velm::support {
namespace {

std::vector<std::int32_t> Values(const OrderedList& list) {
  std::vector<std::int32_t> values;
  for (const OrderedList::Node* n = list.first; n != nullptr; n = n->next) values.push_back(n->value);
  return values;
}

// Walks the links both ways, so a broken previous pointer shows too.
void ExpectLinked(const OrderedList& list) {
  std::size_t forward = 0;
  const OrderedList::Node* prev = nullptr;
  for (const OrderedList::Node* n = list.first; n != nullptr; n = n->next) {
    // At the first node prev is still null, so this also checks that the head has no predecessor.
    EXPECT_EQ(n->previous, prev);
    EXPECT_EQ(n->flag, 0);
    EXPECT_EQ(n->element.size(), list.elementSize);
    prev = n;
    ++forward;
  }
  // For an empty list prev stays null, and last must then be null too.
  EXPECT_EQ(list.last, prev);
  EXPECT_EQ(forward, list.count);
}

// The element size given to Init must equal sizeof(T), since the list gets just a bare pointer to
// each key.
template <typename T>
void InsertAll(OrderedList& list, const std::vector<T>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) ListInsert(list, &keys[i], static_cast<std::int32_t>(i));
}

// The same bytes are run as signed and unsigned keys, so a wrong interpretation changes the order.
// Byte 0x80 is 128 unsigned and sorts third, but -128 signed and sorts first.
TEST(OrderedList, NumericKeyTypesOrderByTheirOwnType) {
  struct Case {
    OrderedList::KeyType type;
    std::uint16_t size;
    std::vector<std::uint8_t> bytes;  // keys back to back, size bytes each
    std::vector<std::int32_t> order;  // insertion indexes in list order
  };
  const Case cases[] = {
      {OrderedList::kUnsignedByte, 1, {0x80, 0x01, 0xFF, 0x00}, {3, 1, 0, 2}},
      {OrderedList::kSignedByte, 1, {0x80, 0x01, 0xFF, 0x00}, {0, 2, 3, 1}},
      // 16-bit little-endian: 0x0100 = 256, 0x00FF = 255, 0xFFFF = -1 / 65535.
      {OrderedList::kSigned16, 2, {0x00, 0x01, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x80}, {3, 2, 1, 0}},
      {OrderedList::kUnsigned16, 2, {0x00, 0x01, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x80}, {1, 0, 3, 2}},
      // 32-bit: 1, -1, 0x01000000, -2^31.
      {OrderedList::kSigned32, 4,
       {0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x01, 0, 0, 0, 0x80},
       {3, 1, 0, 2}},
  };
  for (const Case& c : cases) {
    OrderedList list;
    list.Init(c.size, c.type);
    for (std::size_t i = 0; i * c.size < c.bytes.size(); ++i)
      ListInsert(list, &c.bytes[i * c.size], static_cast<std::int32_t>(i));
    EXPECT_EQ(Values(list), c.order) << "key type " << int(c.type);
    ExpectLinked(list);
  }
}

// Comparing the raw bytes would fail here: among negatives a larger exponent means a smaller
// number, so -2.0 comes before -1.0 and -0.5.
TEST(OrderedList, SixByteRealsCompareByValue) {
  // Exponent byte biased by 129, then the mantissa with the sign on top.
  auto real = [](std::uint8_t exponent, std::uint8_t top) {
    return std::vector<std::uint8_t>{exponent, 0, 0, 0, 0, top};
  };
  const std::vector<std::vector<std::uint8_t>> keys = {
      real(0x81, 0x00),  // 1.0
      real(0x82, 0x80),  // -2.0
      real(0x00, 0x00),  // 0
      real(0x82, 0x40),  // 3.0
      real(0x80, 0x80),  // -0.5
      real(0x81, 0x80),  // -1.0
  };
  OrderedList list;
  list.Init(6, OrderedList::kReal6);
  for (std::size_t i = 0; i < keys.size(); ++i) ListInsert(list, keys[i].data(), static_cast<std::int32_t>(i));
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{1, 5, 4, 2, 0, 3}));
}

// Builds a length-prefixed string in a fixed-size element. The size must be at least the text
// length plus one, or the copy runs past the buffer.
std::vector<std::uint8_t> Str(const std::string& s, std::size_t size) {
  std::vector<std::uint8_t> e(size, 0xEE);  // garbage after the text must not count
  e[0] = static_cast<std::uint8_t>(s.size());
  std::memcpy(e.data() + 1, s.data(), s.size());
  return e;
}

TEST(OrderedList, StringsOrderBytewiseShorterPrefixFirst) {
  const std::vector<std::string> keys = {"C:\\LIB\\SUB", "C:\\LIB", "C:\\", "C:\\LIB-X",
                                         "C:\\\x82T\xC9", "C:\\A", "C:\\LIB\\"};
  OrderedList list;
  list.Init(80, OrderedList::kString);
  for (std::size_t i = 0; i < keys.size(); ++i) ListInsert(list, Str(keys[i], 80).data(), static_cast<std::int32_t>(i));
  // '-' (2Dh) < '\' (5Ch) < 82h: bytes compare unsigned.
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{2, 5, 1, 3, 6, 0, 4}));
  ExpectLinked(list);
}

// Traced by index: 0, then 1 0, then 2 1 0 once the 3 arrives, then 2 3 1 0 as the third 5 goes
// before its equals, and last 4 at the end.
TEST(OrderedList, EqualElementGoesInFrontAndBecomesCurrent) {
  OrderedList list;
  list.Init(1, OrderedList::kUnsignedByte);
  const std::uint8_t keys[] = {5, 5, 3, 5, 9};
  for (int i = 0; i < 5; ++i) {
    ListInsert(list, &keys[i], i);
    ASSERT_NE(list.current, nullptr);
    EXPECT_EQ(list.current->value, i);
  }
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{2, 3, 1, 0, 4}));
  EXPECT_EQ(list.count, 5);
  ExpectLinked(list);
}

TEST(OrderedList, ComparisonFunctionReplacesTheKeyType) {
  OrderedList list;
  // A positive result places the first argument later. For 1 and 3 the function gives 3 - 1 = 2,
  // so 1 follows 3.
  list.Init(1, OrderedList::kUnsignedByte,
            [](const std::uint8_t* a, const std::uint8_t* b) { return int(*b) - int(*a); });
  InsertAll(list, std::vector<std::uint8_t>{1, 3, 2});
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{1, 2, 0}));  // descending
}

TEST(OrderedList, ElementIsCopied) {
  OrderedList list;
  list.Init(4, OrderedList::kSigned32);
  std::int32_t key = 42;
  ListInsert(list, &key, 7);
  key = 0;
  ASSERT_NE(list.first, nullptr);
  std::int32_t stored;
  // The element is stored as plain bytes, so it is copied out rather than read through a cast
  // pointer.
  std::memcpy(&stored, list.first->element.data(), 4);
  EXPECT_EQ(stored, 42);
}

TEST(OrderedList, ClearKeepsSizeAndKeyType) {
  OrderedList list;
  list.Init(2, OrderedList::kUnsigned16);
  InsertAll(list, std::vector<std::uint16_t>{3, 1, 2});
  ListClear(list);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.last, nullptr);
  EXPECT_EQ(list.current, nullptr);
  EXPECT_EQ(list.elementSize, 2);
  EXPECT_EQ(list.keyType, OrderedList::kUnsigned16);
  // Inserting without another Init proves that the kept size and key type still work.
  InsertAll(list, std::vector<std::uint16_t>{9, 4});
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{1, 0}));
}

class HeapBudget : public ::testing::Test {
 protected:
  // The budget outlives the test that sets it, so it is set back here even when an assertion
  // fails.
  void TearDown() override { platform::SetHeapBudgetForTesting(0); }
};

TEST_F(HeapBudget, InsertKeepsA1024ByteReserve) {
  OrderedList list;
  list.Init(80, OrderedList::kString);
  auto element = Str("C:\\", 80);

  // One byte short of the 80 + 1024 = 1104 needed: the insert gives no error and leaves the list
  // empty.
  platform::SetHeapBudgetForTesting(80 + 1024 - 1);
  ListInsert(list, element.data(), 1);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.first, nullptr);

  platform::SetHeapBudgetForTesting(80 + 1024);
  ListInsert(list, element.data(), 2);
  EXPECT_EQ(list.count, 1);
  // The value 2 shows that the node comes from the second insert and not from the refused one.
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{2}));
}

}  // namespace
}  // namespace velm::support
