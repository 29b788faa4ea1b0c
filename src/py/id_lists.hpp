// Token ids as Python lists, taking references to one shared int object per id (for ids below a
// bound) instead of allocating one per element: that halved the cost of returning encode()'s
// list on English text. One IdLists belongs to one encoder object; it is built and used only
// with the interpreter lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <span>
#include <vector>

#include "bpe/ids.hpp"
#include "py/references.hpp"

namespace vellum::py {

class IdLists {
 public:
  // Ids below min(bound, 2^20) share their int objects, made on the first conversion.
  explicit IdLists(std::size_t bound) : bound_(bound) {}

  // A new list of `ids`; nullptr with an exception set on failure.
  PyObject* list(std::span<const Idx> ids);

 private:
  std::size_t bound_;
  std::vector<Ref> ints_;
};

}  // namespace vellum::py
