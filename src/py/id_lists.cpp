/*
 * Converts spans of token ids into new Python lists. The first call with a positive bound fills a
 * cache of int objects, and later elements take new references to them; ids outside the cache get
 * a fresh int each.
 */
#include "py/id_lists.hpp"

#include <algorithm>

namespace vellum::py {
namespace {

constexpr std::size_t kCachedInts = std::size_t{1} << 20;

}  // namespace

PyObject* IdLists::list(std::span<const Idx> ids) {
  if (ints_.empty() && bound_ > 0) {
    // A bound of 50,000 caches 50,000 ints; a bound of 5,000,000 caches only 2^20 = 1,048,576.
    const std::size_t count = std::min(kCachedInts, bound_);
    ints_.reserve(count);
    for (std::size_t id = 0; id < count; ++id) ints_.push_back(Ref::steal(PyLong_FromSize_t(id)));
  }
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(ids.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Ids at or above the cache size, and slots left null because their PyLong creation failed,
    // fall back to a newly made int.
    PyObject* item = ids[i] < ints_.size() && ints_[ids[i]] ? Py_NewRef(ints_[ids[i]].get())
                                                            : PyLong_FromUnsignedLong(ids[i]);
    if (item == nullptr) return nullptr;
    // PyList_SetItem takes over the reference to `item`, so no separate release is needed.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

}  // namespace vellum::py
