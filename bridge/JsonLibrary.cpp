// Boost.JSON's compiled part, once for the whole program (it is a header-only library otherwise).
#include <boost/json/src.hpp>
