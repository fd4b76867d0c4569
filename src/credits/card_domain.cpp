// The card checkout domain on its own, so a program built with another domain links the same core
// with only this unit replaced.
#include "credits/invoice.hpp"

#ifndef CORVL_CARD_CHECKOUT_DOMAIN
#define CORVL_CARD_CHECKOUT_DOMAIN "mollie.com"
#endif

namespace corvl {

std::string_view card_checkout_domain() { return CORVL_CARD_CHECKOUT_DOMAIN; }

}  // namespace corvl
