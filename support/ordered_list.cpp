#include "support/ordered_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/memory.h"

namespace velm::support {
namespace {

// Key bytes beyond the element size read as 0, so a key type wider than
// the element never reads outside it.
std::uint8_t At(const std::uint8_t* p, std::size_t size, std::size_t i) { return i < size ? p[i] : 0; }

std::uint32_t Le(const std::uint8_t* p, std::size_t size, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | At(p, size, i);
  return v;
}

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The six-byte real: exponent byte (biased by 129, 0 for zero), then 39
// mantissa bits little-endian with the sign in the top bit of the last byte.
double Real6(const std::uint8_t* p, std::size_t size) {
  std::uint8_t exponent = At(p, size, 0);
  if (exponent == 0) return 0.0;
  std::uint64_t mantissa = 0;
  for (std::size_t i = 5; i >= 1; --i) mantissa = (mantissa << 8) | At(p, size, i);
  bool negative = (mantissa >> 39) & 1;
  mantissa &= (std::uint64_t{1} << 39) - 1;
  double value = std::ldexp(1.0 + std::ldexp(static_cast<double>(mantissa), -39), exponent - 129);
  return negative ? -value : value;
}

int CompareElements(const OrderedList& list, const std::uint8_t* a, const std::uint8_t* b) {
  if (list.compare) return list.compare(a, b);
  const std::size_t n = list.elementSize;
  switch (list.keyType) {
    case OrderedList::kUnsignedByte:
      return Order(At(a, n, 0), At(b, n, 0));
    case OrderedList::kSignedByte:
      return Order(static_cast<std::int8_t>(At(a, n, 0)), static_cast<std::int8_t>(At(b, n, 0)));
    case OrderedList::kSigned16:
      return Order(static_cast<std::int16_t>(Le(a, n, 2)), static_cast<std::int16_t>(Le(b, n, 2)));
    case OrderedList::kSigned32:
      return Order(static_cast<std::int32_t>(Le(a, n, 4)), static_cast<std::int32_t>(Le(b, n, 4)));
    case OrderedList::kUnsigned16:
      return Order(Le(a, n, 2), Le(b, n, 2));
    case OrderedList::kString: {
      // A length byte and the characters; the length never reaches past
      // the element.
      std::size_t room = n > 0 ? n - 1 : 0;
      std::size_t la = std::min<std::size_t>(At(a, n, 0), room);
      std::size_t lb = std::min<std::size_t>(At(b, n, 0), room);
      int c = std::memcmp(a + 1, b + 1, std::min(la, lb));
      if (c != 0) return c < 0 ? -1 : 1;
      return Order(la, lb);
    }
    case OrderedList::kReal6:
      return Order(Real6(a, n), Real6(b, n));
  }
  return 0;
}

void FreeNodes(OrderedList& list) {
  for (OrderedList::Node* node = list.first; node != nullptr;) {
    OrderedList::Node* next = node->next;
    delete node;
    node = next;
  }
  list.first = list.current = list.last = nullptr;
  list.count = 0;
}

}  // namespace

OrderedList::~OrderedList() { FreeNodes(*this); }

void OrderedList::Init(std::uint16_t size, KeyType type, Compare cmp) {
  FreeNodes(*this);  // an initialised list never keeps nodes it no longer reaches
  elementSize = size;
  keyType = type;
  compare = cmp;
}

void ListInsert(OrderedList& list, const void* element, std::int32_t value) {
  // Keep a reserve so that the rest of the program can still allocate.
  if (platform::LargestFreeBlock() < std::size_t{list.elementSize} + 1024) return;
  if (list.count == 0xFFFF) return;  // the count is 16-bit

  OrderedList::Node* node = new (std::nothrow) OrderedList::Node;
  if (node == nullptr) return;
  try {
    node->element.resize(list.elementSize);
  } catch (const std::bad_alloc&) {
    delete node;
    return;
  }
  if (list.elementSize > 0) std::memcpy(node->element.data(), element, list.elementSize);
  node->value = value;

  if (list.first == nullptr) {
    list.first = list.last = node;
  } else {
    const std::uint8_t* key = node->element.data();
    OrderedList::Node* at = list.first;
    while (at->next != nullptr && CompareElements(list, at->element.data(), key) < 0) at = at->next;
    if (CompareElements(list, at->element.data(), key) < 0) {
      // Only the last node can still compare below: the new one ends the list.
      at->next = node;
      node->previous = at;
      list.last = node;
    } else {
      // In front of the first node not below it, so equal elements stack
      // newest first.
      node->next = at;
      node->previous = at->previous;
      if (at->previous != nullptr) at->previous->next = node;
      else list.first = node;
      at->previous = node;
    }
  }
  ++list.count;
  list.current = node;
}

void ListClear(OrderedList& list) { list.Init(list.elementSize, list.keyType, list.compare); }

}  // namespace velm::support
