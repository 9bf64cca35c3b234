// Object lookups: binary searches over indexes sorted at build time.

#include "tazu_lc/obj.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "crypto/internal.h"

namespace tazu_lc {

namespace {

#include "obj_dat.h"

// Maps encoded object identifiers, short names and long names to numeric ids. Each lookup runs
// bsearch over an index of nids, which must be sorted in the order its comparator uses, and
// object_for turns an index entry into its kObjects row, nid 1 being row 0. A search without a
// match gives NID_undef.
const ASN1_OBJECT* object_for(uint16_t nid) {
  // An index entry outside the table means the built-in tables are corrupt.
  if (nid == 0 || nid > sizeof(kObjects) / sizeof(kObjects[0])) {
    std::abort();
  }
  return &kObjects[nid - 1];
}

// Length decides before content, so a 3-byte identifier sorts ahead of a 9-byte one whatever their
// bytes; kNIDsInOIDOrder must follow the same rule.
int obj_cmp(const void* key, const void* element) {
  const auto* a = static_cast<const ASN1_OBJECT*>(key);
  const ASN1_OBJECT* b = object_for(*static_cast<const uint16_t*>(element));
  if (a->length < b->length) {
    return -1;
  }
  if (a->length > b->length) {
    return 1;
  }
  if (a->length == 0) {
    return 0;
  }
  return std::memcmp(a->data, b->data, static_cast<size_t>(a->length));
}

int short_name_cmp(const void* key, const void* element) {
  // The key is the address of the caller's pointer, hence the extra dereference.
  const char* name = *static_cast<const char* const*>(key);
  return std::strcmp(name, object_for(*static_cast<const uint16_t*>(element))->sn);
}

int long_name_cmp(const void* key, const void* element) {
  const char* name = *static_cast<const char* const*>(key);
  return std::strcmp(name, object_for(*static_cast<const uint16_t*>(element))->ln);
}

template <size_t N>
int search(const void* key, const uint16_t (&index)[N], int (*cmp)(const void*, const void*)) {
  const auto* hit =
      static_cast<const uint16_t*>(std::bsearch(key, index, N, sizeof(uint16_t), cmp));
  return hit == nullptr ? NID_undef : object_for(*hit)->nid;
}

}  // namespace

int OBJ_obj2nid(const ASN1_OBJECT* obj) {
  if (obj == nullptr) {
    return NID_undef;
  }
  return search(obj, kNIDsInOIDOrder, obj_cmp);
}

int OBJ_cbs2nid(const CBS* cbs) {
  // The length field is an int, so a larger size would not survive the cast below.
  if (CBS_len(cbs) > INT_MAX) {
    return NID_undef;
  }
  ASN1_OBJECT obj;
  std::memset(&obj, 0, sizeof(obj));
  // obj only borrows the CBS bytes for the search, so there is nothing to free.
  obj.data = CBS_data(cbs);
  obj.length = static_cast<int>(CBS_len(cbs));
  return OBJ_obj2nid(&obj);
}

int OBJ_sn2nid(const char* short_name) {
  return search(&short_name, kNIDsInShortNameOrder, short_name_cmp);
}

int OBJ_ln2nid(const char* long_name) {
  return search(&long_name, kNIDsInLongNameOrder, long_name_cmp);
}

}  // namespace tazu_lc
