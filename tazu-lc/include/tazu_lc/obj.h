// The built-in object table: every algorithm, curve and attribute has a NID with a short
// name, a long name and (for most) the DER contents of its object identifier.
#pragma once

#include "tazu_lc/base.h"
#include "tazu_lc/bytestring.h"

namespace tazu_lc {

inline constexpr int NID_undef = 0;

struct ASN1_OBJECT {
  const char* sn;
  const char* ln;
  int nid;
  int length;
  const uint8_t* data;  // contents octets of the OBJECT IDENTIFIER
  int flags;
};

// Each returns NID_undef when nothing matches; none pushes an error.
int OBJ_cbs2nid(const CBS* cbs) TAZULC_EXPORT(OBJ_cbs2nid);
int OBJ_obj2nid(const ASN1_OBJECT* obj) TAZULC_EXPORT(OBJ_obj2nid);
int OBJ_sn2nid(const char* short_name) TAZULC_EXPORT(OBJ_sn2nid);
int OBJ_ln2nid(const char* long_name) TAZULC_EXPORT(OBJ_ln2nid);

}  // namespace tazu_lc
