// The translation unit of the object library that builds the test programs' shared
// precompiled header; the header itself is all it has.
