#pragma once

namespace NetworkConnection {

// Whether the machine reports a network connection: an interface other than the loopback is up
// and running.
bool available();

}  // namespace NetworkConnection
