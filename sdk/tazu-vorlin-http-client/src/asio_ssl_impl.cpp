// Asio's TLS code, compiled once here (BOOST_ASIO_SEPARATE_COMPILATION, which platform_async
// sets for every user of Asio; the rest of Asio is in platform_async's asio_impl.cpp).
#ifdef BOOST_ASIO_SEPARATE_COMPILATION
#include <boost/asio/ssl/impl/src.hpp>
#endif
