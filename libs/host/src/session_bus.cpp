/*
 * Opens a session-bus connection within a time limit. GIO's asynchronous connect and a timer share
 * one private main context, which is iterated until the connect callback reports; the timer only
 * cancels, so the callback ends the loop in both cases.
 */
#include "session_bus.hpp"

namespace ostrel::host {

// The asynchronous connect runs on a private main context and is cancelled at the
// deadline.
GDBusConnection* connect_bounded(std::chrono::milliseconds bound, std::string& error, bool* timed_out) {
  g_autoptr(GError) err = nullptr;
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!address) {
    error = err ? err->message : "no session bus address";
    // This return leaves *timed_out unwritten, so a caller sets it beforehand, as claim() does.
    return nullptr;
  }
  // Lives on the stack: the loop below runs until the callback has set done, so GIO's pointer to
  // it stays valid.
  struct Pending {
    bool done = false;
    GDBusConnection* connection = nullptr;
    std::string error;
  } pending;
  g_autoptr(GMainContext) context = g_main_context_new();
  // GIO delivers the callback to the context that is thread-default when the operation starts, so
  // the push must precede the connect.
  g_main_context_push_thread_default(context);
  g_autoptr(GCancellable) cancel = g_cancellable_new();
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  g_dbus_connection_new_for_address(
      address, flags, nullptr, cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        g_autoptr(GError) e = nullptr;
        p->connection = g_dbus_connection_new_for_address_finish(result, &e);
        if (e) p->error = e->message;
        p->done = true;
      },
      &pending);
  g_autoptr(GSource) timeout = g_timeout_source_new(static_cast<guint>(bound.count()));
  g_source_set_callback(
      timeout,
      [](gpointer c) {
        g_cancellable_cancel(static_cast<GCancellable*>(c));
        return G_SOURCE_REMOVE;
      },
      cancel, nullptr);
  g_source_attach(timeout, context);
  while (!pending.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timeout);
  g_main_context_pop_thread_default(context);
  error = pending.error;
  // A connection that succeeded despite a late cancel does not count as timed out.
  if (timed_out) *timed_out = !pending.connection && g_cancellable_is_cancelled(cancel);
  return pending.connection;
}

void give_up_session_bus() { g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-no-bus", TRUE); }

}  // namespace ostrel::host
