// The running interface's part of an MTU change, for the setter and for a caller that lowers the
// MTU for a while without touching the stored setting.
#pragma once

namespace korv::net {

// The link read and, on a 1000 Mbit/s link, the MTU applied to the running interface followed by
// the port's 5-second pause; at any other speed the interface is left as it is. The stored
// "<interface>_mtu" is not touched. 0, or -1 when the link cannot be read or the change fails
// (logged as KORVNetSetMTUValue logs them).
int ApplyMtu(const char *mtu, const char *interface);

}  // namespace korv::net
