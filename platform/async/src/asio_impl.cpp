// Asio's own non-template code, compiled once here for every user instead of inline in each
// unit that includes an Asio header (BOOST_ASIO_SEPARATE_COMPILATION, which this library
// sets for its users). Asio's TLS code is in the HTTP client, the one library that uses it.
#ifdef BOOST_ASIO_SEPARATE_COMPILATION
#include <boost/asio/impl/src.hpp>
#endif
