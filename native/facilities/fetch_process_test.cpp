/*
 * Checks the wire format by encoding and decoding in memory, and the exchange by running real
 * child processes. Shell scripts take the worker's place: they print hand-made frames in octal,
 * exit early, hang or report their pid. The tests then look at the exact error text, at the time
 * taken and at whether the child is really gone afterwards.
 */
#include "facilities/fetch_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vl {
namespace {

// A printf(1) format that writes `bytes`.
std::string printf_format(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char octal[5];
  // Each byte becomes a backslash and three octal digits, so 'H' (72) becomes \110, which with the
  // closing NUL fills the five characters of octal. Escaping every byte also keeps quotes and
  // percent signs away from the shell and from printf.
  for (std::uint8_t b : bytes) {
    std::snprintf(octal, sizeof octal, "\\%03o", b);
    out += octal;
  }
  return out;
}

const std::string kHead = printf_format(encode_head({200, "OK", "u", std::nullopt, {}}));

TEST(FetchWire, RequestsAndHeadsSurviveTheWire) {
  Exchange e;
  e.method = "PUT";
  e.url = "https://storage.localhost:4312/a.png";
  e.headers = {{"Content-Type", "image/png"}, {"X-Empty", ""}};
  e.body = std::vector<std::uint8_t>{0, 1, 2, 255};
  e.redirect_protocols = "https";
  e.extra_ca_file = "/tmp/ca.pem";
  auto wire = encode_request(e);
  // Only the two low bytes of the length are read, which is enough for a head below 65536 bytes.
  // The total is then 4 length bytes, the head and the 4 body bytes.
  const std::size_t length = (std::size_t{wire[2]} << 8) | wire[3];
  ASSERT_EQ(wire.size(), 4 + length + 4);
  std::size_t body_length = 0;
  auto back =
      decode_request_head(std::string_view(reinterpret_cast<const char*>(wire.data()) + 4, length), body_length);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->method, "PUT");
  EXPECT_EQ(back->headers, e.headers);
  // Decoding the head gives only the size of the body; the bytes themselves follow the JSON.
  EXPECT_EQ(body_length, 4u);
  EXPECT_EQ(back->extra_ca_file, e.extra_ca_file);

  ExchangeHead head{302, "Found", "https://a/", "https://b/", {{"Location", "https://b/"}}};
  FrameReader reader;
  auto frame_bytes = encode_head(head);
  // Three bytes are fewer than the five of a frame's kind and length, so next() must report
  // neither a frame nor an error.
  reader.feed({frame_bytes.data(), 3});  // a frame that comes in pieces
  auto none = reader.next();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  reader.feed({frame_bytes.data() + 3, frame_bytes.size() - 3});
  auto frame = reader.next();
  ASSERT_TRUE(frame && *frame);
  auto decoded = decode_head((*frame)->payload);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->location, head.location);
  EXPECT_EQ(decoded->headers, head.headers);
  EXPECT_FALSE(reader.pending());
}

// Workers that misbehave, played by the shell: each must end in a clear error
// of the request, never a crash or a hang.
TEST(FetchProcess, BrokenWorkersAreClearErrors) {
  struct Case {
    const char* name;
    std::string script;
    std::string error;
  };
  const std::string& head = kHead;
  // The escapes are octal: \012 announces 10 bytes where only "abc" follows, and \177\377\377\377
  // is 2147483647. 'Z' is byte 90. In the head cut short, 4 * 40 characters are 40 bytes, since
  // each byte takes four characters.
  const Case cases[] = {
      {"exits at once", "exit 3", "ended before its reply was complete (exit status 3)"},
      {"is killed", "kill -9 $$", "ended before its reply was complete (killed by signal 9)"},
      {"truncated frame", R"(printf 'B\000\000\000\012abc')", "ended before its reply was complete (exit status 0)"},
      {"head cut short", "printf '" + head.substr(0, 4 * 40) + "'", "ended before its reply was complete"},
      {"no end frame", "printf '" + head + R"(B\000\000\000\001x')", "ended before its reply was complete"},
      {"bad JSON head", R"(printf 'H\000\000\000\003{x}')", "sent a malformed reply: a malformed response head"},
      {"unknown frame", R"(printf 'Z\000\000\000\000')", "sent a malformed reply: a frame of unknown kind 90"},
      {"oversized frame", R"(printf 'B\177\377\377\377')",
       "sent a malformed reply: a frame of 2147483647 bytes, more than 1048576"},
      {"body before head", R"(printf 'B\000\000\000\001x')", "body bytes before the response head"},
      {"end before head", R"(printf 'E\000\000\000\000')", "the end before a response head"},
      {"second head", "printf '" + head + head + "'", "a second response head"},
      {"hangs", "exec sleep 30", "stopped answering (silent for 1 s)"},
  };
  Exchange request;
  request.url = "https://localhost:4312/x";
  request.body = std::vector<std::uint8_t>(256 * 1024, 'a');  // more than a socket buffer holds: never read
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    // Every case runs with the 1 second silence limit, but only the hanging one is meant to reach
    // it.
    auto end = run_exchange(request, {}, {nullptr, std::chrono::seconds(1), {"/bin/sh", "-c", c.script}});
    ASSERT_FALSE(end) << c.name;
    // rfind with position 0 can match only at the very start, so this checks a prefix.
    EXPECT_EQ(end.error().message.rfind(
                  "error sending request for url (https://localhost:4312/x): the HTTP worker /bin/sh ", 0),
              0u)
        << c.name << ": " << end.error().message;
    EXPECT_NE(end.error().message.find(c.error), std::string::npos) << c.name << ": " << end.error().message;
    // Generous for a slow machine, yet below the 30 seconds of the sleep, so waiting for the hung
    // worker to end by itself would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.name;
  }

  // A worker that reports a failure: its message is the request's error.
  auto failed =
      run_exchange(request, {}, {nullptr, std::nullopt, {"/bin/sh", "-c", R"(printf 'X\000\000\000\004oops')"}});
  ASSERT_FALSE(failed);
  // Full equality shows that nothing is put in front of the worker's own message.
  EXPECT_EQ(failed.error().message, "oops");
}

TEST(FetchProcess, AMissingWorkerIsAClearError) {
  Exchange request;
  request.url = "https://localhost:4312/x";
  auto end = run_exchange(request, {}, {nullptr, std::nullopt, {"/nonexistent/velbrook-fetch"}});
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message,
            "error sending request for url (https://localhost:4312/x): the HTTP worker /nonexistent/velbrook-fetch "
            "could not be started: No such file or directory");
}

TEST(FetchProcess, CancelAndStopEndTheWorker) {
  const auto pid_file = std::filesystem::temp_directory_path() / ("vl-fetch-" + std::to_string(::getpid()) + ".pid");
  // The pid is written to a side file and then moved into place, so the waiting thread cannot read
  // a file that is still empty. exec keeps the shell's pid for sleep, so the pid in the file is
  // that of the process to be killed.
  const std::string script = "echo $$ > '" + pid_file.string() + R"('.tmp && mv ')" + pid_file.string() + R"('.tmp ')" +
                             pid_file.string() + "' && exec sleep 30";
  // Waits for the file without a limit of its own, and removes it so that the second half of the
  // test cannot pick up the old pid.
  auto worker_pid = [&] {
    while (!std::filesystem::exists(pid_file)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    std::filesystem::remove(pid_file);
    return pid;
  };
  Exchange request;
  request.url = "https://localhost:4312/x";

  std::atomic<bool> cancelled{false};
  pid_t pid = 0;
  // The flag is set only after the worker has reported its pid, so the cancellation meets a
  // running worker and not the check made before the start.
  std::thread canceller([&] {
    pid = worker_pid();
    cancelled = true;
  });
  auto end = run_exchange(request, {}, {&cancelled, std::nullopt, {"/bin/sh", "-c", script}});
  // Joined before any assertion can return, since destroying a joinable thread ends the program,
  // and before pid is read, since the thread writes it.
  canceller.join();
  ASSERT_TRUE(end) << end.error().message;
  EXPECT_EQ(*end, ExchangeEnd::Cancelled);
  // Signal 0 only asks whether the process exists. A zombie still exists, so ESRCH shows that the
  // worker was reaped as well as killed.
  EXPECT_EQ(::kill(pid, 0), -1) << "the worker still runs";  // killed and reaped
  EXPECT_EQ(errno, ESRCH);

  // A handler that has seen enough ends the worker too.
  const std::string& head = kHead;
  ExchangeHandlers stop{[](const ExchangeHead&) { return Next::Stop; }, {}};
  auto stopped =
      run_exchange(request, stop,
                   {nullptr,
                    std::nullopt,
                    {"/bin/sh", "-c", "echo $$ > '" + pid_file.string() + "' ; printf '" + head + "'; exec sleep 30"}});
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(*stopped, ExchangeEnd::Stopped);
  // A plain echo is enough in this script: the head is printed after it, so the file is complete
  // by the time the handler has stopped the exchange.
  pid = worker_pid();
  EXPECT_EQ(::kill(pid, 0), -1) << "the worker still runs";
}

}  // namespace
}  // namespace vl
