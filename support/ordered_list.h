// The general-purpose ordered list: elements of a fixed size kept in key
// order, doubly linked.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace velm::support {

class OrderedList {
 public:
  enum KeyType : std::uint8_t {
    kUnsignedByte = 1, kSignedByte = 2, kSigned16 = 3, kSigned32 = 4,
    kUnsigned16 = 5, kString = 6, kReal6 = 7,
  };
  // <0, 0, >0 like memcmp; replaces the key type when set.
  using Compare = int (*)(const std::uint8_t* a, const std::uint8_t* b);

  struct Node {
    Node* next = nullptr;
    Node* previous = nullptr;
    std::vector<std::uint8_t> element;  // elementSize bytes
    std::int32_t value = 0;
    std::uint8_t flag = 0;
  };

  OrderedList() = default;
  ~OrderedList();
  OrderedList(const OrderedList&) = delete;
  OrderedList& operator=(const OrderedList&) = delete;

  void Init(std::uint16_t elementSize, KeyType keyType, Compare compare = nullptr);
  std::uint16_t elementSize = 0;
  Node* first = nullptr;
  Node* current = nullptr;  // the node inserted last
  Node* last = nullptr;
  std::uint16_t count = 0;
  KeyType keyType = kString;
  Compare compare = nullptr;
};

// Inserts a copy of elementSize bytes of element; an equal element goes in
// front of the existing one. Nothing is inserted when memory is short.
void ListInsert(OrderedList& list, const void* element, std::int32_t value);
void ListClear(OrderedList& list);

}  // namespace velm::support
