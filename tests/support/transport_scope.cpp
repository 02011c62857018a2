// Linked into every test program that makes HTTP requests: the transport is set up once, on the
// main thread, before any test starts a thread, and torn down after the last test.

#include "zorvex/backend/appwrite.hpp"

namespace {
const zorvex::backend::TransportScope transport_scope;
}  // namespace
