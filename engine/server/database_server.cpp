/*
 * Runs the network side of a database server. An accept loop per listener turns each accepted
 * socket into a connection thread, while sessions are kept apart from those threads so that a
 * logged-in client can return to its session over a new connection. A connection starts out
 * pending, counted by address and on the main port also in a shared pool, until ConnectionLoggedIn
 * gives it a login slot or ConnectionEnded drops it. threadsLock_ guards the thread list and these
 * counters, sessionsLock_ the two session lists and listenersLock_ starting and stopping. Teardown
 * goes from timers to listeners to threads, and frees the sessions last.
 */
#include "engine/server/database_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/md5.h"
#include "engine/remote/remote_frame.h"
#include "engine/storage/service_hooks.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "platform/os/socket_calls.h"
#include "platform/os/system_info.h"

namespace korvex {

namespace {

const platform::os::SocketCalls& Calls() { return platform::os::ActiveSocketCalls(); }

// How long the accept loop waits before it looks for finished connection threads.
constexpr int kReapIntervalMs = 100;
// Without a cap, a steady stream of connects would keep the loop from joining finished threads,
// draining refused sockets and flushing the refusal log.
constexpr int kAcceptBurst = 256;  // connections taken per wake before reaping

// Stores one length byte and then the text, so a field takes maxLength + 1 bytes: offset 10 with
// 255 runs through 265 and the next field starts at 266. Longer text is cut, and unused bytes keep
// the zeros of the fresh record. maxLength must not exceed 255, or the length byte would wrap.
void PutShortString(TServerLogRecord& record, size_t offset, size_t maxLength, const std::string& text) {
  const size_t n = std::min(text.size(), maxLength);
  record[offset] = static_cast<uint8_t>(n);
  std::memcpy(record.data() + offset + 1, text.data(), n);
}

// Writes the low byte first whatever the byte order of the machine: 0x0102 with width 2 gives 02
// 01. width can be at most 8, since a larger shift of a 64-bit value is undefined.
void PutLE(TServerLogRecord& record, size_t offset, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) record[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

TDatabaseServer::TDatabaseServer(TDataEngine& engine, const TServerSettings& settings, TServerLimits limits)
    : engine_(engine),
      settings_(settings),
      limits_(limits),
      configuration_(engine, ConfigurationFileName(settings.ServerConfigFileName)),
      loginGuard_(limits.Login) {
  // Set before LoadConfiguration, so what the configuration reports while loading already reaches
  // the server log.
  configuration_.SetLogHandler([this](TLogKind kind, TLogCategory category, const std::string& text) {
    LogEvent(kind, category, nullptr, 0, {}, {}, false, 0, text);
  });
  // Both passwords are handed over before the load below, which may need them.
  if (!settings_.ServerConfigPassword.empty()) configuration_.SetPassword(settings_.ServerConfigPassword);
  configuration_.SetFirstAdministratorPassword(limits_.FirstAdministratorPassword);
  configuration_.LoadConfiguration();
  configuration_.CheckTempFolder();
  const std::string password =
      settings_.ServerEncryptionPassword.empty() ? std::string("quillbarrow") : settings_.ServerEncryptionPassword;
  cipherKey_ = MD5OfString(password);
  NewConnectionCipher();  // a cipher hook that fails is found at start
  // The timers come last: the sweep interval is read from the loaded configuration, and the
  // callbacks use members that must be complete by then.
  StartSweeper();
  eventTimer_.SetInterval(limits_.EventCheckIntervalMs);
  eventTimer_.SetOnTimer([this](TThreadTimer*) { CheckScheduledEvents(); });
  eventTimer_.SetEnabled(true);
}

TDatabaseServer::~TDatabaseServer() {
  // The timers go off before the sessions and event threads that their callbacks work on are taken
  // down.
  sweepTimer_.SetEnabled(false);
  eventTimer_.SetEnabled(false);
  // Runs in progress finish: the hosting program's job is never cut off.
  ReapEventThreads(true);
  try {
    StopServers();
  } catch (...) {
    // Logged; whatever is left ends below.
  }
  stopping_ = true;
  // The remaining connection threads are joined before any session is freed, because a running
  // thread may still be using its session.
  ReapThreads(true);
  // Saved once the connection threads have ended, so no request can change the settings after they
  // are written.
  configuration_.SaveConfiguration();
  std::lock_guard guard(sessionsLock_);
  adminSessions_.clear();
  while (!sessions_.empty()) {
    try {
      sessions_.pop_back();
    } catch (...) {
    }
  }
}

void TDatabaseServer::LogEvent(TLogKind kind, TLogCategory category, const TBaseSession* session, uint16_t requestCode,
                               const std::string& userName, const std::string& clientAddress, bool encrypted,
                               int64_t clientVersion, const std::string& message) {
  // The offsets are a fixed layout shared with whoever reads the record. A string field is one
  // byte longer than its limit: the address at 282 with 60 ends at 342, and the encrypted flag
  // follows at 343. Changing one width moves everything behind it.
  TServerLogRecord record{};
  double now = platform::os::NowUtc();
  uint64_t bits;
  // The time is a double counted in days; its bits are copied unchanged into an integer so that
  // PutLE can store them.
  std::memcpy(&bits, &now, 8);
  PutLE(record, 0, bits, 8);
  record[8] = static_cast<uint8_t>(kind);
  record[9] = static_cast<uint8_t>(category);
  PutShortString(record, 10, 255, message);
  PutLE(record, 266, static_cast<uint64_t>(kServerVersion), 8);
  PutLE(record, 274, static_cast<uint64_t>(clientVersion), 8);
  PutShortString(record, 282, 60, clientAddress);
  record[343] = encrypted ? 1 : 0;
  PutShortString(record, 344, 30, userName);
  PutLE(record, 375, requestCode, 2);
  // The request name stays empty only when there is neither a request code nor a message; a
  // message with code 0 still gets the name looked up for 0.
  PutShortString(record, 377, 30, requestCode != 0 || !message.empty() ? GetRequestName(requestCode) : "");
  PutLE(record, 408, platform::os::CurrentThreadId(), 4);
  PutLE(record, 412, session != nullptr ? session->Handle() : 0, 4);
  // Records are passed on one at a time. A handler that throws loses its record but does not break
  // the work being logged.
  std::lock_guard guard(logLock_);
  try {
    engine_.DoServerLogEvent(record);
  } catch (...) {
  }
}

// ---- Listeners ----------------------------------------------------------------------------

void TDatabaseServer::Listen(TListener& listener, const std::string& address, uint16_t port,
                             std::atomic<uint16_t>& actualPort) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The address must be numeric, so no name lookup can delay the start. An empty address is passed
  // as null, which together with AI_PASSIVE means all local addresses. Of several results the
  // first one is used.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const std::string portText = std::to_string(port);
  if (Calls().resolve(address.empty() ? nullptr : address.c_str(), portText.c_str(), &hints, &found) != 0 || !found)
    engine_.RaiseError(KORVEX_REMOTECONNECT, TErrorNames{.ServerAddress = address});
  const int fd = Calls().socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  int one = 1;
  // Lets a restarted server bind its port again while connections of the previous run are still in
  // TIME_WAIT.
  if (fd >= 0) Calls().setOption(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (fd < 0 || Calls().bind(fd, found->ai_addr, found->ai_addrlen) != 0 ||
      Calls().listen(fd, limits_.ListenBacklog) != 0) {
    // errno is saved first, because close and freeaddrinfo may overwrite it before the error is
    // raised.
    TDataEngine::SetPendingSocketError(errno);
    if (fd >= 0) Calls().close(fd);
    freeaddrinfo(found);
    engine_.RaiseError(KORVEX_REMOTECONNECT, TErrorNames{.ServerAddress = address + ":" + portText});
  }
  freeaddrinfo(found);
  // The bound port is read back from the socket, since with a configured port of 0 the system
  // picks one. The field to read depends on the address family.
  sockaddr_storage bound{};
  socklen_t length = sizeof(bound);
  Calls().localAddress(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  actualPort.store(ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                     : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port),
                   std::memory_order_release);
  // The accept loop takes connections until accept fails; a blocking listener would hang it as
  // soon as the queue is empty.
  Calls().setNonBlocking(fd, true);
  // Set before the thread starts, because AcceptLoop polls this descriptor from its first turn.
  listener.descriptor = fd;
  listener.thread = std::thread([this, &listener] { AcceptLoop(listener); });
}

std::string TDatabaseServer::ListenerPlace(bool admin) const {
  const std::string& address = admin ? settings_.ServerAdminAddress : settings_.ServerMainAddress;
  const std::string port = std::to_string(admin ? settings_.ServerAdminPort : settings_.ServerMainPort);
  return address.empty() ? "on all addresses and port " + port : "on address " + address + " and port " + port;
}

void TDatabaseServer::StartListener(TListener& listener) {
  const std::string what = listener.admin ? "admin server" : "server";
  LogEvent(TLogKind::Information, TLogCategory::ServerStart, nullptr, 0, {}, {}, false, 0,
           "Starting " + what + " " + ListenerPlace(listener.admin));
  try {
    // A listener that is already open is left as it is, so a second start does no more than write
    // the log line.
    if (listener.descriptor >= 0) return;
    // Cleared before the new thread runs; a flag left from an earlier stop would end the accept
    // loop at once.
    listener.stop = false;
    if (listener.admin)
      Listen(listener, settings_.ServerAdminAddress, settings_.ServerAdminPort, adminPort_);
    else
      Listen(listener, settings_.ServerMainAddress, settings_.ServerMainPort, mainPort_);
  } catch (const std::exception& error) {
    // The failure is logged and passed on, so StartMainServer does not get as far as marking the
    // server as running.
    LogEvent(TLogKind::Error, TLogCategory::ServerStart, nullptr, 0, {}, {}, false, 0,
             "Internal error starting " + what + " [" + error.what() + "]");
    throw;
  }
}

void TDatabaseServer::StartMainServer() {
  std::lock_guard guard(listenersLock_);
  if (!mainStopped_.load()) return;
  StartListener(main_);
  // The start time is stored before the stopped flag is cleared, so GetUpTime cannot see a running
  // server with the start time of an earlier run.
  startTime_ = platform::os::NowUtc();
  mainStopped_ = false;
  // Called with listenersLock_ still held, as DoServerStop is, so another thread's start or stop
  // cannot come between the state change and its hook.
  engine_.DoServerStart();
}

void TDatabaseServer::StartAdminServer() {
  std::lock_guard guard(listenersLock_);
  // StartListener, AcceptLoop and StopListener choose port, thread class and connections by this
  // flag, so it has to be set before the listener starts.
  admin_.admin = true;
  StartListener(admin_);
}

void TDatabaseServer::StopListener(TListener& listener) {
  listener.stop = true;
  // A listener shut down wakes its accept loop at once.
  if (listener.descriptor >= 0) Calls().shutdown(listener.descriptor);
  if (listener.thread.joinable()) listener.thread.join();
  // Closed only after the accept thread is joined. Closed earlier, the number could be given to
  // another socket while the loop was still polling it.
  if (listener.descriptor >= 0) Calls().close(listener.descriptor);
  listener.descriptor = -1;
  // Its connections end with it (their sessions are kept or freed as when a
  // client goes).
  std::list<std::unique_ptr<TBaseThread>> ended;
  {
    // The threads are moved out under the lock but joined after it is released. An ending
    // connection takes threadsLock_ in ReleasePending, so joining with the lock held could wait
    // forever.
    std::lock_guard guard(threadsLock_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if ((*it)->IsAdmin() != listener.admin) {
        ++it;
        continue;
      }
      // The count drops at the moment the thread leaves the list, here as in ReapThreads, so a
      // thread is counted out once.
      --((*it)->IsAdmin() ? adminThreads_ : mainThreads_);
      (*it)->Terminate();
      ended.push_back(std::move(*it));
      it = threads_.erase(it);
    }
  }
  for (auto& thread : ended) thread->Join();
}

void TDatabaseServer::StopMainServer() {
  std::lock_guard guard(listenersLock_);
  if (mainStopped_.load()) return;
  LogEvent(TLogKind::Information, TLogCategory::ServerStop, nullptr, 0, {}, {}, false, 0,
           "Stopping server " + ListenerPlace(false));
  // Set before the listener is stopped, so GetUpTime and ConnectedSessionCount report a stopped
  // server while its connections are still ending.
  mainStopped_ = true;
  try {
    StopListener(main_);
    engine_.DoServerStop();
  } catch (const std::exception& error) {
    LogEvent(TLogKind::Error, TLogCategory::ServerStop, nullptr, 0, {}, {}, false, 0,
             std::string("Internal error stopping server [") + error.what() + "]");
    throw;
  }
}

// The admin server has no stopped flag, so the stop line is logged on every call. StopListener
// accepts a listener that has no descriptor and no thread.
void TDatabaseServer::StopAdminServer() {
  std::lock_guard guard(listenersLock_);
  LogEvent(TLogKind::Information, TLogCategory::ServerStop, nullptr, 0, {}, {}, false, 0,
           "Stopping admin server " + ListenerPlace(true));
  try {
    StopListener(admin_);
  } catch (const std::exception& error) {
    LogEvent(TLogKind::Error, TLogCategory::ServerStop, nullptr, 0, {}, {}, false, 0,
             std::string("Internal error stopping admin server [") + error.what() + "]");
    throw;
  }
}

void TDatabaseServer::StopServers() {
  StopMainServer();
  StopAdminServer();
}

// Whole seconds since the start, or -1 while the main server is stopped. Times are in days, hence
// the factor 86400. The small addition keeps rounding from losing a second: a difference of
// 1.9999999 becomes 2 instead of 1.
int64_t TDatabaseServer::GetUpTime() const {
  if (mainStopped_.load()) return -1;
  return static_cast<int64_t>(std::floor((platform::os::NowUtc() - startTime_.load()) * 86400.0 + 1e-6));
}

void TDatabaseServer::AcceptLoop(TListener& listener) {
  auto stopped = [&] { return stopping_.load() || listener.stop.load(); };
  std::vector<TRefused> refused;
  std::vector<pollfd> descriptors;
  while (!stopped()) {
    // Entry 0 is the listener and refused connection i sits at i + 1. ServeRefused depends on that
    // order, so it must run before the accepts below add to refused.
    descriptors.assign(1, pollfd{listener.descriptor, POLLIN, 0});
    for (const TRefused& entry : refused) descriptors.push_back(pollfd{entry.descriptor, POLLIN, 0});
    // The timeout lets the loop turn about ten times a second without traffic, which keeps the
    // three housekeeping calls below going.
    const int ready = Calls().poll(descriptors.data(), descriptors.size(), kReapIntervalMs);
    ReapThreads(false);
    FlushRefusals();
    ServeRefused(refused, descriptors);
    if (ready <= 0 || stopped() || (descriptors[0].revents & POLLIN) == 0) continue;
    // A burst of connects is taken whole (the listener does not block).
    for (int taken = 0; taken < kAcceptBurst && !stopped(); ++taken) {
      const int client = Calls().accept(listener.descriptor);
      // Either the queue is empty or the accept failed; both go back to poll.
      if (client < 0) break;
      std::unique_ptr<TBaseThread> thread;
      if (listener.admin)
        thread = std::make_unique<TAdminThread>(*this, client, true);
      else
        thread = std::make_unique<TServerThread>(*this, client);
      // Copied now, because once the thread is in the list this function no longer owns it.
      const std::string address = thread->ClientAddress();
      std::string refusal, evicted;
      {
        // The check and the counting share one hold of the lock, so the limits are tested against
        // the same numbers that are then raised.
        std::lock_guard guard(threadsLock_);
        refusal = RefusalOf(*thread, evicted);
        if (refusal.empty()) {
          ++(thread->IsAdmin() ? adminThreads_ : mainThreads_);
          ++pending_[PendingKey(*thread)];
          if (!thread->IsAdmin()) ++mainPending_;
          // Set before Start: a thread that ended at once and found the flag still false would
          // return from ReleasePending without lowering the counts raised above.
          thread->Pending = true;
          thread->Start();
          threads_.push_back(std::move(thread));
        }
      }
      // The address logged is the newcomer's, even when the connection that was closed to make
      // room came from another one.
      if (!evicted.empty()) LogRefusal(evicted, address);
      if (refusal.empty()) continue;
      // The socket is taken from the thread object so that it can outlive it and carry the refusal
      // reply.
      const int descriptor = thread->ReleaseDescriptor();
      thread.reset();  // never started
      // During a stop the client is dropped without a reply or a log line.
      if (stopped()) {
        Calls().close(descriptor);
        continue;
      }
      SendRefusal(refused, descriptor);
      LogRefusal(refusal, address);
    }
  }
  for (const TRefused& entry : refused) Calls().close(entry.descriptor);
}

// Sends one error reply and keeps the socket for up to a second. Closing a TCP socket that holds
// unread input can reset the connection, and the client might then lose the reply before reading
// it. ServeRefused drains and closes the sockets kept here.
void TDatabaseServer::SendRefusal(std::vector<TRefused>& refused, int descriptor) {
  constexpr size_t kMostLingering = 256;
  if (descriptor < 0) return;
  TFrameWriter frame;
  WriteErrorReply(frame, KORVEX_REMOTEMAXCONNECT, {}, limits_.ServerVersion);
  frame.Complete(engine_, 0, limits_.ServerVersion, nullptr);
  Calls().setNonBlocking(descriptor, true);
  // One attempt without blocking: a reply that does not go out whole closes the connection, so a
  // slow client cannot hold up the accept loop.
  const bool sent = Calls().send(descriptor, frame.Data(), static_cast<size_t>(frame.TotalLength())) ==
                    static_cast<ssize_t>(frame.TotalLength());
  if (!sent || refused.size() >= kMostLingering) {
    Calls().close(descriptor);
    return;
  }
  refused.push_back({descriptor, platform::os::MonotonicClock::now() + std::chrono::seconds(1)});
}

void TDatabaseServer::ServeRefused(std::vector<TRefused>& refused, const std::vector<pollfd>& ready) {
  const platform::os::MonotonicTime now = platform::os::MonotonicClock::now();
  std::vector<TRefused> kept;
  for (size_t i = 0; i < refused.size(); ++i) {
    TRefused& entry = refused[i];
    // The deadline counts even while the client keeps sending, so no refused socket outlasts it by
    // more than about a loop turn.
    bool done = now >= entry.until;
    // What the client sent is read and dropped until it closes.
    if (!done && i + 1 < ready.size() && ready[i + 1].fd == entry.descriptor && ready[i + 1].revents != 0) {
      char discard[512];
      const ssize_t got = Calls().receiveNow(entry.descriptor, discard, sizeof(discard));
      // Zero bytes means the client has closed. The three errno values mean there is nothing to
      // read yet and keep the entry; other errors end it.
      done = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
    if (done)
      Calls().close(entry.descriptor);
    else
      kept.push_back(entry);
  }
  refused.swap(kept);
}

// Each port counts the connections of an address apart.
std::string TDatabaseServer::PendingKey(const TBaseThread& thread) {
  return (thread.IsAdmin() ? "admin " : "main ") + thread.ClientAddress();
}

// Frees one pending place on the main port for a newcomer from key; the caller holds threadsLock_.
// With wholePool false, only connections of key are considered, so the address can merely replace
// one of its own. Candidates are tried in turn: one idle past the grace time, one of the busiest
// address without a recent login if the newcomer has one, one of an address holding more, and last
// the newcomer's own.
bool TDatabaseServer::EvictPending(const std::string& key, bool wholePool) {
  // Connections of another address are pushed out only when idle or when
  // their address holds clearly more of the pool: a flood from elsewhere
  // cannot push out a client that is slower to get to its login than the
  // flood is to refill the pool, and an office behind one address still
  // takes its share from the flood. Of the connections an address holds,
  // the one idle longest goes (a tie: the one accepted first), so one that
  // has just been answered is the last to lose the work done.
  const platform::os::MonotonicTime now = platform::os::MonotonicClock::now();
  const auto grace = std::chrono::milliseconds(limits_.PendingGraceMs);
  struct TIdlest {
    TBaseThread* thread = nullptr;
    platform::os::MonotonicTime active{};
    size_t order = 0;  // in the list, which is in the order of acceptance
    void Take(const TIdlest& other) {
      if (thread == nullptr || other.active < active || (other.active == active && other.order < order)) *this = other;
    }
  };
  struct THeld {
    int count = 0;
    TIdlest idlest;
  };
  std::map<std::string, THeld> held;
  TIdlest idle;
  size_t order = 0;
  for (const auto& thread : threads_) {
    ++order;
    // A connection already working on its login is not a candidate, and one no longer pending
    // holds no place to free.
    if (thread->IsAdmin() || !thread->Pending.load() || thread->LoggingIn.load()) continue;
    std::string threadKey = PendingKey(*thread);
    if (!wholePool && threadKey != key) continue;
    const TIdlest candidate{thread.get(), thread->LastActive.load(), order};
    if (now - candidate.active >= grace) idle.Take(candidate);
    THeld& entry = held[std::move(threadKey)];
    ++entry.count;
    entry.idlest.Take(candidate);
  }
  TBaseThread* victim = idle.thread;
  const auto own = held.find(key);
  // The newcomer itself is not in the list yet, so this counts just the places its address already
  // holds.
  const int mine = own != held.end() ? own->second.count : 0;
  // A known address's newcomer takes from the busiest address without a
  // login; otherwise addresses alike in that take from one another fairly.
  auto known = [&](const std::string& address) {
    const auto found = knownAddresses_.find(address);
    // A login makes an address known for KnownAddressSeconds; an older entry counts as unknown
    // even while it is still in the map.
    return found != knownAddresses_.end() && now - found->second < std::chrono::seconds(limits_.KnownAddressSeconds);
  };
  const bool newcomerKnown = known(key);
  auto busiest = [&](bool ofKnown) {
    TIdlest chosen;
    int most = 0;
    for (const auto& [threadKey, entry] : held) {
      if (threadKey == key || entry.count < most || known(threadKey) != ofKnown) continue;
      // A larger count discards the choice so far, while an equal count competes by idle time.
      // With counts 3, 5 and 5, the first is dropped and the longer idle of the other two is
      // taken.
      if (entry.count > most) chosen = {};
      most = entry.count;
      chosen.Take(entry.idlest);
    }
    return std::make_pair(chosen.thread, most);
  };
  if (victim == nullptr && newcomerKnown) victim = busiest(false).first;
  if (victim == nullptr) {
    const auto [thread, most] = busiest(newcomerKnown);
    // A gap of two is needed for the exchange to even things out: 3 against 5 becomes 4 and 4. At
    // 3 against 4 it would merely swap the two, and they could go on evicting each other. An
    // address that holds nothing gets its first place regardless.
    if (thread != nullptr && (most >= mine + 2 || mine == 0)) victim = thread;
  }
  if (victim == nullptr && own != held.end()) victim = own->second.idlest.thread;
  // ReleasePending clears the flag before it takes the lock, so the victim may have logged in or
  // ended meanwhile. Whoever clears the flag lowers the counts; if that was not this call, the
  // eviction fails.
  if (victim == nullptr || !victim->Pending.exchange(false)) return false;
  const auto found = pending_.find(PendingKey(*victim));
  if (found != pending_.end() && --found->second <= 0) pending_.erase(found);
  --mainPending_;
  // The thread stays in threads_ until it is reaped. Its own ReleasePending later finds the flag
  // cleared and does not count it out again.
  victim->Terminate();
  return true;
}

// Returns an empty text when the connection may go ahead, otherwise the reason for the log. The
// caller holds threadsLock_. evicted is filled when an older connection was closed to make room;
// administration connections are refused without evicting anyone.
std::string TDatabaseServer::RefusalOf(const TBaseThread& thread, std::string& evicted) {
  if (stopping_.load() || (thread.IsAdmin() ? admin_ : main_).stop.load()) return "stopping";
  if (thread.IsAdmin() && adminThreads_ >= limits_.MaxAdminThreads)
    return "Connection refused, too many administration connections";
  const std::string key = PendingKey(thread);
  auto addressFull = [&] {
    const auto found = pending_.find(key);
    return found != pending_.end() &&
           found->second >= (thread.IsAdmin() ? limits_.MaxAdminPendingPerAddress : limits_.MaxPendingPerAddress);
  };
  if (addressFull()) {
    if (thread.IsAdmin() || !EvictPending(key, false))
      return "Connection refused, too many connections from the address without login";
    evicted = "Connection closed, too many connections from the address without login";
  }
  // An eviction made for the address limit has already lowered mainPending_, so this test sees the
  // place it freed.
  if (!thread.IsAdmin() && mainPending_ >= limits_.MaxPendingConnections) {
    if (!EvictPending(key, true)) return "Connection refused, too many connections without login";
    evicted = "Connection closed, too many connections without login";
  }
  return {};
}

// Writes at most about one line a second however many connections are refused. Refusals in between
// are only counted, and FlushRefusals, called on each turn of an accept loop, reports them later.
void TDatabaseServer::LogRefusal(const std::string& text, const std::string& address) {
  std::string line;
  {
    std::lock_guard guard(refusalLock_);
    ++refusedSinceLog_;
    lastRefusalText_ = text;
    lastRefusalAddress_ = address;
    const platform::os::MonotonicTime now = platform::os::MonotonicClock::now();
    if (loggedRefusal_ && now - lastRefusalLog_ < std::chrono::seconds(1)) return;
    line = RefusalLine(now);
  }
  LogEvent(TLogKind::Warning, TLogCategory::ConnectionRefused, nullptr, 0, {}, address, false, 0, line);
}

// After five refusals in one moment the first is logged at once, and about a second later this
// writes the latest text with "(4 refused since the last line)".
void TDatabaseServer::FlushRefusals() {
  std::string line, address;
  {
    std::lock_guard guard(refusalLock_);
    const platform::os::MonotonicTime now = platform::os::MonotonicClock::now();
    // No check of loggedRefusal_ is needed: a count is left over only when a line has been logged
    // before.
    if (refusedSinceLog_ == 0 || now - lastRefusalLog_ < std::chrono::seconds(1)) return;
    address = lastRefusalAddress_;
    line = RefusalLine(now);
  }
  LogEvent(TLogKind::Warning, TLogCategory::ConnectionRefused, nullptr, 0, {}, address, false, 0, line);
}

// The caller holds refusalLock_. Building the line also resets the count and the clock, so a line
// built here has to be logged.
std::string TDatabaseServer::RefusalLine(platform::os::MonotonicTime now) {
  std::string line = lastRefusalText_;
  if (refusedSinceLog_ > 1) line += " (" + std::to_string(refusedSinceLog_) + " refused since the last line)";
  refusedSinceLog_ = 0;
  lastRefusalLog_ = now;
  loggedRefusal_ = true;
  return line;
}

void TDatabaseServer::ReleasePending(TBaseThread& thread) {
  // The exchange lets just one of this call and EvictPending lower the counts, and makes a second
  // call, after login and again at the end, do nothing.
  if (!thread.Pending.exchange(false)) return;
  std::lock_guard guard(threadsLock_);
  const auto found = pending_.find(PendingKey(thread));
  // An entry is removed at zero, so the map does not grow with addresses that have nothing
  // pending.
  if (found != pending_.end() && --found->second <= 0) pending_.erase(found);
  if (!thread.IsAdmin()) --mainPending_;
}

bool TDatabaseServer::ReserveFrameMemory(int64_t bytes, platform::os::MonotonicTime deadline) {
  // A request above the whole limit could never fit, so it reserves the limit instead.
  // ReleaseFrameMemory cuts in the same way, so the caller must give back the same figure: with a
  // limit of 100, a request of 250 takes 100 and releasing 250 returns 100.
  bytes = std::min(bytes, limits_.MaxFrameMemory);
  auto take = [&] {
    int64_t used = frameMemoryInUse_.load();
    while (used + bytes <= limits_.MaxFrameMemory)
      if (frameMemoryInUse_.compare_exchange_weak(used, used + bytes)) return true;
    return false;
  };
  if (take()) return true;
  // A waiter counts itself before it looks again, under the lock: a release
  // that misses the count left the room this look finds, and one that sees
  // it takes the lock before it notifies, so the wait cannot miss it.
  std::unique_lock lock(frameMemoryLock_);
  ++frameMemoryWaiters_;
  // Returns false when the deadline passes without room; nothing is reserved then, so nothing may
  // be released.
  const bool taken = platform::os::WaitUntil(frameMemoryFreed_, lock, deadline, take);
  --frameMemoryWaiters_;
  return taken;
}

void TDatabaseServer::ReleaseFrameMemory(int64_t bytes) {
  if (bytes <= 0) return;
  frameMemoryInUse_.fetch_sub(std::min(bytes, limits_.MaxFrameMemory));
  if (frameMemoryWaiters_.load() == 0) return;
  { std::lock_guard lock(frameMemoryLock_); }
  // All waiters are woken because they ask for different amounts; a single wake could go to one
  // whose request still does not fit.
  frameMemoryFreed_.notify_all();
}

// Shields the connection from eviction. EvictPending runs under the same lock, so it has either
// chosen the connection already or sees the flag.
void TDatabaseServer::BeginLogin(TBaseThread& thread) {
  std::lock_guard guard(threadsLock_);
  thread.LoggingIn = true;
}

void TDatabaseServer::NoteKnownAddress(const std::string& key) {
  constexpr size_t kMostKnown = 4096;
  const platform::os::MonotonicTime now = platform::os::MonotonicClock::now();
  // The caller holds threadsLock_. When the map is full, expired entries are dropped first; if
  // that frees nothing, a new address is left out, while one already present still gets its time
  // renewed.
  if (knownAddresses_.size() >= kMostKnown && knownAddresses_.find(key) == knownAddresses_.end()) {
    std::erase_if(knownAddresses_, [&](const auto& entry) {
      return now - entry.second >= std::chrono::seconds(limits_.KnownAddressSeconds);
    });
    if (knownAddresses_.size() >= kMostKnown) return;
  }
  knownAddresses_[key] = now;
}

// Returns false when no login slot is free, and the connection then stays pending. HoldsLoginSlot
// keeps a second login on the same connection from taking another slot. Administration connections
// need no slot and just leave the pending count.
bool TDatabaseServer::ConnectionLoggedIn(TBaseThread& thread) {
  if (!thread.IsAdmin() && !thread.HoldsLoginSlot.load()) {
    // The stricter of the thread limit and the configured number of connections applies.
    const int most = std::min<int>(limits_.MaxConnectionThreads, configuration_.GetSettings().MaxConnections);
    std::lock_guard guard(threadsLock_);
    if (mainLoggedIn_ >= most) return false;
    ++mainLoggedIn_;
    thread.HoldsLoginSlot = true;
    NoteKnownAddress(PendingKey(thread));
  }
  // Runs after the block above has given up threadsLock_, since ReleasePending takes that lock
  // itself.
  ReleasePending(thread);
  return true;
}

void TDatabaseServer::ConnectionEnded(TBaseThread& thread) {
  ReleasePending(thread);
  // A connection that never logged in has no slot to return, and a second call finds the flag
  // already cleared.
  if (!thread.HoldsLoginSlot.exchange(false)) return;
  std::lock_guard guard(threadsLock_);
  --mainLoggedIn_;
}

// Without all, just the threads that have finished are taken out; with all, the running ones are
// told to end as well. Joining waits until the lock is released, for the reason given by the
// locking in StopListener.
void TDatabaseServer::ReapThreads(bool all) {
  std::list<std::unique_ptr<TBaseThread>> done;
  {
    std::lock_guard guard(threadsLock_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (all || (*it)->Finished()) {
        --((*it)->IsAdmin() ? adminThreads_ : mainThreads_);
        done.push_back(std::move(*it));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& thread : done) {
    if (all) thread->Terminate();
    thread->Join();
  }
}

// ---- Sessions ---------------------------------------------------------------------------

std::string TDatabaseServer::BackupFilePath(const std::string& name) {
  // The name must be a single path component: no separator of either kind, no colon, neither "."
  // nor "..", and no zero byte, which would cut the name short in system calls. Otherwise the
  // joined path could lead out of the backup folder.
  const bool plain = !name.empty() && name.size() <= 255 && name.find('/') == std::string::npos &&
                     name.find('\\') == std::string::npos && name.find(':') == std::string::npos && name != "." &&
                     name != ".." && name.find('\0') == std::string::npos;
  if (!plain) engine_.RaiseError(KORVEX_OSEACCES, TErrorNames{.TableName = name});
  std::filesystem::path folder = limits_.BackupFolder;
  if (folder.empty())
    folder = std::filesystem::absolute(configuration_.FileName()).parent_path() / "Backups";
  // Backups hold the whole database: only the server's own user may read them.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  return (folder / name).string();
}

std::unique_ptr<TCipherContext> TDatabaseServer::NewConnectionCipher() {
  // The key is an MD5 digest, hence 16 bytes.
  return engine_.CryptoInit(cipherKey_.data(), 16);
}

// The configured limit counts logged-in connections: those that hold no
// login live in their own pool and take none of its places.
bool TDatabaseServer::CanAcceptConnection() {
  // The answer may be out of date as soon as the lock is released; ConnectionLoggedIn tests again
  // at the moment it takes the slot.
  const int most = configuration_.GetSettings().MaxConnections;
  std::lock_guard guard(threadsLock_);
  return mainLoggedIn_ < most;
}

int TDatabaseServer::RunningConnectionCount(bool admin) {
  std::lock_guard guard(threadsLock_);
  int running = 0;
  // A thread that has finished but has not been reaped is still in the list and is left out of the
  // count.
  for (const auto& thread : threads_) running += thread->IsAdmin() == admin && !thread->Finished() ? 1 : 0;
  return running;
}

size_t TDatabaseServer::SessionCount() {
  std::lock_guard guard(sessionsLock_);
  return sessions_.size();
}

size_t TDatabaseServer::ConnectedSessionCount() {
  if (mainStopped_.load()) return 0;
  std::lock_guard guard(sessionsLock_);
  return static_cast<size_t>(std::count_if(sessions_.begin(), sessions_.end(),
                                           [](const auto& session) { return session->IsConnected(); }));
}

TServerSession* TDatabaseServer::AddSession(TBaseThread& thread) {
  std::lock_guard guard(sessionsLock_);
  auto session = std::make_unique<TServerSession>(*this);
  // The list owns the session. The returned pointer holds until RemoveSession or a sweep erases
  // it.
  TServerSession* raw = session.get();
  sessions_.push_back(std::move(session));
  raw->Attach(thread);
  raw->DoConnect();
  return raw;
}

void TDatabaseServer::LoginSession(TServerSession& session, const std::string& userName) {
  std::lock_guard guard(sessionsLock_);
  // A non-empty UserName also marks the session as logged in: DisconnectSession keeps such a
  // session for a later reconnect, and Reattach refuses one without it.
  session.UserName = userName;
  if (TDataSession* engineSession = session.EngineSession())
    engineSession->SetName(userName + "_" + std::to_string(session.Handle()));
  session.DoLogin();
}

bool TDatabaseServer::ReattachSession(TBaseThread& thread, uint32_t handle, const uint8_t* token, bool& busy) {
  // The lock covers the lookup as well as the use of its result, so a sweep cannot free the
  // session in between.
  std::lock_guard guard(sessionsLock_);
  return Reattach(sessions_, TSafeObject::LookupAs<TServerSession>(handle, SafeObjectKind::kSession), thread, token,
                  busy);
}

bool TDatabaseServer::ReattachAdminSession(TBaseThread& thread, uint32_t handle, const uint8_t* token, bool& busy) {
  std::lock_guard guard(sessionsLock_);
  return Reattach(adminSessions_, TSafeObject::LookupAs<TAdminSession>(handle, SafeObjectKind::kSession), thread,
                  token, busy);
}

// Gives a kept session to a new connection if the token, the client identity and the client number
// all match. The caller holds sessionsLock_. busy is set only when everything matched but the old
// connection is still attached, which tells the caller that a later attempt may succeed.
bool TDatabaseServer::Reattach(std::vector<std::unique_ptr<TBaseSession>>& list, TBaseSession* session,
                               TBaseThread& thread, const uint8_t* token, bool& busy) {
  busy = false;
  if (session == nullptr || &session->Server() != this || session->UserName.empty() || session->RemoveWhenDetached)
    return false;
  // The handle may belong to a session of the other list; only one that this list owns is
  // accepted.
  if (std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.get() == session; }) == list.end())
    return false;
  MD5Digest expected{}, given{};
  std::memcpy(expected.data(), session->ReconnectToken.data(), 16);
  if (token != nullptr) std::memcpy(given.data(), token, 16);
  const bool tokenOk = token != nullptr && DigestsEqual(expected, given);
  TCaseInsensitiveLess less;
  // Neither sorting before the other means the two are equal without regard to case.
  const bool sameIdentity = !less(session->ClientIdentity, thread.ClientIdentity()) &&
                            !less(thread.ClientIdentity(), session->ClientIdentity) &&
                            session->ClientNumber == thread.ClientNumber();
  if (!tokenOk || !sameIdentity) return false;
  if (session->IsConnected()) {
    // The client may have lost this connection without the server noticing, so it is closed to
    // free the session for the next attempt.
    session->Thread()->CloseConnection();
    busy = true;
    return false;
  }
  session->Attach(thread);
  session->DoReconnect();
  return true;
}

void TDatabaseServer::DisconnectSession(TBaseSession& session) {
  std::lock_guard guard(sessionsLock_);
  // A logged-in session is detached and kept for reconnecting, unless an administrator has asked
  // for its removal. The others have nothing to come back to and are removed.
  if (!session.UserName.empty() && !session.RemoveWhenDetached) {
    session.Detach();
    return;
  }
  // RemoveSession takes sessionsLock_ again on the same thread, so the lock must remain a
  // recursive one.
  RemoveSession(session);
}

void TDatabaseServer::RemoveSession(TBaseSession& session) {
  std::lock_guard guard(sessionsLock_);
  session.UserName.clear();
  session.Detach();
  // Both lists are searched, as the reference does not tell which one owns the session. Erasing
  // destroys the session, so the caller must not touch it afterwards.
  for (auto* list : {&sessions_, &adminSessions_}) {
    const auto found = std::find_if(list->begin(), list->end(), [&](const auto& s) { return s.get() == &session; });
    if (found != list->end()) {
      list->erase(found);
      return;
    }
  }
}

// ---- Administration sessions ---------------------------------------------------------

TAdminSession* TDatabaseServer::AddAdminSession(TBaseThread& thread) {
  std::lock_guard guard(sessionsLock_);
  auto session = std::make_unique<TAdminSession>(*this);
  TAdminSession* raw = session.get();
  adminSessions_.push_back(std::move(session));
  raw->Attach(thread);
  return raw;
}

void TDatabaseServer::LoginAdminSession(TAdminSession& session, const std::string& userName) {
  std::lock_guard guard(sessionsLock_);
  session.UserName = userName;
}

size_t TDatabaseServer::AdminSessionCount() {
  std::lock_guard guard(sessionsLock_);
  return adminSessions_.size();
}

// The caller holds sessionsLock_, and the pointer is good only that long. Administration sessions
// are not searched, so their identifiers yield null.
TBaseSession* TDatabaseServer::FindDataSession(uint32_t identifier) {
  for (const auto& session : sessions_)
    if (session->Handle() == identifier) return session.get();
  return nullptr;
}

bool TDatabaseServer::GetSessionInfo(int32_t number, TServerSessionInfo& info) {
  std::lock_guard guard(sessionsLock_);
  // Numbers start at 1 and are positions in the list, so a caller can count up until false comes
  // back. Removing a session shifts the numbers behind it.
  if (number < 1 || static_cast<size_t>(number) > sessions_.size()) return false;
  const TBaseSession& session = *sessions_[static_cast<size_t>(number) - 1];
  info.Identifier = session.Handle();
  info.CreationTime = session.CreationTime;
  info.LastAttachTime = session.LastActivity;
  info.UserName = session.UserName;
  info.CurrentAddress = session.IsConnected() ? session.ConnectAddress : std::string();
  info.Encrypted = session.IsConnected() && session.Encrypted;
  info.LastAddress = session.LastConnectAddress;
  return true;
}

// True means the session was found, not that it is gone: a detached session with a login is left
// in place for reconnecting.
bool TDatabaseServer::DisconnectSessionById(uint32_t identifier) {
  std::lock_guard guard(sessionsLock_);
  TBaseSession* session = FindDataSession(identifier);
  if (session == nullptr) return false;
  // The connection's own thread lets go of the session when it ends, so a
  // request it is serving finishes first.
  if (TBaseThread* thread = session->Thread())
    thread->CloseConnection();
  else if (session->UserName.empty())
    RemoveSession(*session);
  return true;
}

bool TDatabaseServer::RemoveSessionById(uint32_t identifier) {
  std::lock_guard guard(sessionsLock_);
  TBaseSession* session = FindDataSession(identifier);
  if (session == nullptr) return false;
  if (TBaseThread* thread = session->Thread()) {
    // Set before the connection is closed, so DisconnectSession removes the session instead of
    // keeping it, and Reattach turns it down meanwhile.
    session->RemoveWhenDetached = true;
    thread->CloseConnection();
  } else {
    // Copied because RemoveSession destroys the session before the log line is written.
    const std::string user = session->UserName;
    RemoveSession(*session);
    LogEvent(TLogKind::Information, TLogCategory::Logout, nullptr, RQ_REMOVESESSION, user, {}, false, 0,
             "Session removed by the administrator");
  }
  return true;
}

// Resolves a requested directory and returns its full path if it lies in the data root, or for
// temporary use in the system's temporary folder. An empty result means the request is turned
// down.
std::string TDatabaseServer::ConfinedFolder(const std::string& directory, bool temporary) {
  namespace fs = std::filesystem;
  std::string text = directory;
  // Backslashes are converted first, so that the search for ".." below also sees parts separated
  // by them.
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.empty() || text.find('\0') != std::string::npos) return {};
  for (const auto& part : fs::path(text))
    if (part == "..") return {};
  std::error_code error;
  // Symbolic links in the existing part of the path are resolved before the comparison, and a tail
  // that does not exist yet is allowed.
  const fs::path full = fs::weakly_canonical(configuration_.FullDirectory(text), error);
  if (error) return {};
  // Compares part by part, since a text prefix would accept too much: for root /data/db, the path
  // /data/db2 differs in its last part and fails, while /data/db/x and the root itself pass.
  auto inside = [&](const fs::path& root) {
    std::error_code rootError;
    const fs::path base = fs::weakly_canonical(root, rootError);
    if (rootError || base.empty()) return false;
    auto f = full.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++f) {
      if (b->empty()) continue;  // a trailing separator
      if (f == full.end() || *f != *b) return false;
    }
    return true;
  };
  const fs::path root = limits_.DataRoot.empty() ? fs::absolute(configuration_.FileName()).parent_path()
                                                 : fs::path(limits_.DataRoot);
  if (inside(root) || (temporary && inside(platform::os::GetTempFolder()))) return full.string();
  return {};
}

// Works in two stages: a logged-in session detached for longer than the release time first loses
// its locks and transaction but remains open to reconnecting; the calls at the end then remove
// sessions by number and age.
void TDatabaseServer::SweepDeadSessions() {
  std::lock_guard guard(sessionsLock_);
  const double now = platform::os::NowUtc();
  // A client gone longer than the release time holds nobody up any more.
  for (const auto& entry : sessions_) {
    auto* session = dynamic_cast<TServerSession*>(entry.get());
    if (session == nullptr || session->IsConnected() || session->UserName.empty()) continue;
    if ((now - session->LastActivity) * 86400.0 < limits_.DeadSessionReleaseSeconds) continue;
    try {
      if (session->ReleaseHeld())
        LogEvent(TLogKind::Warning, TLogCategory::DeadSession, session, 0, session->UserName,
                 session->LastConnectAddress, false, 0, "Dead session's locks released, its transaction rolled back");
    } catch (const std::exception& error) {
      // A failure is logged for this session alone, and the sweep goes on with the next.
      LogEvent(TLogKind::Error, TLogCategory::DeadSession, session, 0, session->UserName, session->LastConnectAddress,
               false, 0, std::string("Internal error releasing a dead session's locks [") + error.what() + "]");
    }
  }
  RemoveDeadSessions(sessions_, now);
  RemoveDeadSessions(adminSessions_, now);
}

void TDatabaseServer::RemoveDeadSessions(std::vector<std::unique_ptr<TBaseSession>>& list, double now) {
  const uint16_t maxDead = configuration_.MaxDeadSessions();
  const uint16_t expiry = configuration_.DeadSessionExpiry();
  bool removed = true;
  // Erasing invalidates the iterator, so a pass removes one session at most and the next pass
  // counts afresh. It ends with a pass that removes nothing.
  while (removed) {
    removed = false;
    int dead = 0;
    for (auto it = list.begin(); it != list.end(); ++it) {
      TBaseSession& session = **it;
      if (session.IsConnected()) continue;
      ++dead;
      const double idleSeconds = (now - session.LastActivity) * 86400.0;
      // With a limit of 2 and three detached sessions, the third one met is removed, and the next
      // pass counts two and stops. An expiry of 0 turns off the age test but not the limit.
      if (dead > maxDead || (expiry != 0 && idleSeconds > expiry)) {
        // Copied before DoLogout, so the log lines do not depend on what the logout leaves in the
        // session.
        const std::string user = session.UserName;
        const std::string address = session.LastConnectAddress;
        try {
          session.DoLogout();
          LogEvent(TLogKind::Warning, TLogCategory::DeadSession, &session, 0, user, address, false, 0, "Dead session removed");
        } catch (const std::exception& error) {
          LogEvent(TLogKind::Error, TLogCategory::DeadSession, &session, 0, user, address, false, 0,
                   std::string("Internal error removing dead session [") + error.what() + "]");
        }
        // Erased even when the logout failed; otherwise the outer loop would meet the same session
        // again without end.
        list.erase(it);
        removed = true;
        break;
      }
    }
  }
}

int32_t TDatabaseServer::SweepIntervalMs() {
  // Sweeping at least three times per release time keeps a dead client's locks from being held
  // much beyond it. With a release time of 90 and a configured interval of 60 seconds the result
  // is 30000 ms. Both values are at least one second, so the timer never gets zero.
  const int32_t release = std::max(limits_.DeadSessionReleaseSeconds / 3, 1);
  return std::min<int32_t>(std::max<int32_t>(configuration_.DeadSessionInterval(), 1), release) * 1000;
}

void TDatabaseServer::StartSweeper() {
  sweepTimer_.SetInterval(SweepIntervalMs());
  sweepTimer_.SetOnTimer([this](TThreadTimer* timer) {
    SweepDeadSessions();
    // A changed setting counts from the next sweep on.
    timer->SetInterval(SweepIntervalMs());
  });
  sweepTimer_.SetEnabled(true);
}

// Trims the name and gives it the extension .scf: "demo" and "demo.SCF" become "demo.scf", while
// "demo.cfg" becomes "demo.cfg.scf". A blank name gets a default.
std::string ConfigurationFileName(const std::string& configured) {
  const size_t first = configured.find_first_not_of(" \t\r\n");
  const size_t last = configured.find_last_not_of(" \t\r\n");
  std::string name = first == std::string::npos ? std::string() : configured.substr(first, last - first + 1);
  if (name.empty()) name = "dezeru";
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of("/\\");
  // A dot before the last separator belongs to a folder, so "conf.d/demo" counts as having no
  // extension.
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (hasExtension && strcasecmp(name.c_str() + dot, ".scf") == 0) return name.substr(0, dot) + ".scf";
  return name + ".scf";
}

double ServerDateTime(bool utc) {
  double now = platform::os::NowUtc();
  if (!utc) {
    const std::time_t t = std::chrono::system_clock::to_time_t(platform::os::ActiveClockCalls().wallNow());
    std::tm local{};
    localtime_r(&t, &local);
    // tm_gmtoff is the local offset in seconds east of UTC, daylight saving included. Divided by
    // 86400 it becomes days, so one hour east adds 1/24.
    now += static_cast<double>(local.tm_gmtoff) / 86400.0;
  }
  return now;
}

void InstallDataServerFactory(TServerLimits limits) {
  // The limits are captured by value because the factory is called after this function has
  // returned.
  SetDataServerFactory([limits](TDataEngine& engine, const TServerSettings& settings) {
    return std::make_unique<TDatabaseServer>(engine, settings, limits);
  });
}

}  // namespace korvex
