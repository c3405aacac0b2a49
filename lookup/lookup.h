// The two questions trelvan puts to the name service.
//
// Each lookup runs in the frame of lookup/frame.h: it starts the sockets layer, asks, and
// stops the layer again, whatever the outcome. On success it returns the answer and
// prints nothing. On failure it prints one line to standard output,
//
//   "<code> - WSA Error <error number> Host: <argument>\n"
//
// where the code is 1 (the sockets layer did not start, or LookupAddress found no host
// entry), 2 (LookupName found no host entry) or 3 (the host name is 100 bytes or longer),
// the error number is the sockets layer's last error as it stands, and the argument is the
// text exactly as given (its control bytes escaped where standard output is a terminal,
// lookup/output.h). It then returns empty text. No failure leaves the lookup in any
// other form.
#ifndef TRELVAN_LOOKUP_LOOKUP_H_
#define TRELVAN_LOOKUP_LOOKUP_H_

#include <string>

namespace trelvan {

// The first IPv4 address of a host name, in dotted-decimal form, in the order the name
// service gives its addresses.
std::string LookupAddress(std::string name);

// The official host name of an IPv4 address (text that the classic dotted parser accepts),
// whole and in capital letters.
std::string LookupName(const std::string& address_text);

}  // namespace trelvan

#endif  // TRELVAN_LOOKUP_LOOKUP_H_
