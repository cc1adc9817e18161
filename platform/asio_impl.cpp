// Boost.Asio's implementation, compiled once for the whole program instead of
// inline in every file that uses it (BOOST_ASIO_SEPARATE_COMPILATION). Whoever
// starts to use asio::ssl adds <boost/asio/ssl/impl/src.hpp> here.
#include <boost/asio/impl/src.hpp>
