// Encoding and decoding of a representative web-API request and a terminal-session hook
// packet: our generated codec against libprotobuf's generated classes for the same
// schema. Prints the ratio ours / libprotobuf per operation (below 1 means faster).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "../common/ratio_reporter.hpp"
#include "jov.pb.h"
#include "jov_proto/proto/jov.hpp"
#include "jov_proto/proto/remote.hpp"
#include "remote.pb.h"

namespace {

namespace P = jov_proto::proto;

P::jov_common::ShellContext shell_context() {
  P::jov_common::ShellContext c;
  c.pid = 48213;
  c.ttys = "/dev/ttys004";
  c.process_name = "zsh";
  c.current_working_directory = "/Users/someone/src/project";
  c.session_id = "0b9c7a12-00ff-4123-89ab-cdef01234567";
  c.terminal = "com.example.Terminal";
  c.hostname = "workstation.local";
  c.shell_path = "/bin/zsh";
  const char* const names[] = {"PATH",   "HOME",  "SHELL",   "TERM",   "LANG",      "USER",
                               "EDITOR", "PAGER", "LOGNAME", "TMPDIR", "COLORTERM", "TERM_PROGRAM"};
  // Each value ends in its own variable's name, so PATH becomes /usr/local/bin:/usr/bin:PATH and
  // no two of the twelve entries are equal.
  for (const char* name : names) {
    c.environment_variables.push_back(
        {.key = name, .value = std::string("/usr/local/bin:/usr/bin:") + name});
  }
  c.vudevudi_version = "1.4.2";
  c.preexec = false;
  c.osc_lock = false;
  return c;
}

// Builds the packet from the inside out: the hook goes into a request variant, that into a request
// with a nonce, and that into the packet. Each layer is filled in before it is wrapped in the
// next.
P::remote::Hostbound hook_packet() {
  P::local::EditBufferHook hook;
  hook.context = shell_context();
  hook.text = "git commit -m \"update the parser\" --amend";
  hook.cursor = 27;
  hook.histno = 1204;
  hook.terminal_cursor_coordinates =
      P::local::TerminalCursorCoordinates{.x = 31, .y = 12, .xpixel = 248, .ypixel = 192};
  P::remote::hostbound::Request request;
  request.nonce = 88;
  request.request = P::remote::hostbound::request::Request::EditBuffer{hook};
  P::remote::Hostbound packet;
  packet.packet = P::remote::hostbound::Packet::Request{request};
  return packet;
}

P::jov::ClientOriginatedMessage web_request() {
  P::jov::RunProcessRequest run;
  run.executable = "/usr/bin/git";
  run.arguments = {"--no-pager", "log", "--oneline", "-n", "20", "--format=%h %s"};
  run.working_directory = "/Users/someone/src/project";
  // Adds VAR_0 to VAR_5, with values from "value number 0" to "value number 5".
  for (int i = 0; i < 6; ++i) {
    run.env.push_back(
        {.key = "VAR_" + std::to_string(i), .value = "value number " + std::to_string(i)});
  }
  run.terminal_session_id = "0b9c7a12-00ff-4123-89ab-cdef01234567";
  run.timeout = P::jov_common::Duration{.secs = 30, .nanos = 500};
  P::jov::ClientOriginatedMessage m;
  m.id = 4711;
  m.submessage = P::jov::client_originated_message::Submessage::RunProcessRequest{run};
  return m;
}

template <class Ours>
void encode_ours(benchmark::State& state, const Ours& message) {
  for (auto _ : state) {
    // The output buffer is created anew in each iteration, so its allocation is part of the
    // measured time; encode_lib does the same with its string.
    auto bytes = message.encode_to_vec();
    benchmark::DoNotOptimize(bytes.data());
  }
}

// Takes encoded bytes instead of a message: parsing our own encoding gives libprotobuf a message
// with the same content that encode_ours works on.
template <class Lib>
void encode_lib(benchmark::State& state, const std::vector<std::uint8_t>& wire) {
  Lib message;
  // Runs before the loop and so is not timed. The result is not tested here because main has
  // already parsed the same bytes into the same type before the benchmarks start.
  message.ParseFromArray(wire.data(), static_cast<int>(wire.size()));
  for (auto _ : state) {
    std::string bytes;
    message.SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
}

template <class Ours>
void decode_ours(benchmark::State& state, const std::vector<std::uint8_t>& wire) {
  for (auto _ : state) {
    auto message = Ours::decode(wire);
    benchmark::DoNotOptimize(message);
  }
}

template <class Lib>
void decode_lib(benchmark::State& state, const std::vector<std::uint8_t>& wire) {
  for (auto _ : state) {
    // A new message per iteration keeps libprotobuf from reusing storage of an earlier parse, as
    // decode_ours also produces a new result each time.
    Lib message;
    const bool ok = message.ParseFromArray(wire.data(), static_cast<int>(wire.size()));
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(message);
  }
}

// Objects at namespace scope in one source file are initialized in the order of their definitions,
// so each message must stay above the bytes encoded from it. All four are ready before main
// starts.
const auto kRequest = web_request();
const auto kRequestWire = kRequest.encode_to_vec();
const auto kHook = hook_packet();
const auto kHookWire = kHook.encode_to_vec();

void BM_ClientOriginatedMessage_Encode_Ours(benchmark::State& s) { encode_ours(s, kRequest); }
void BM_ClientOriginatedMessage_Encode_Libprotobuf(benchmark::State& s) {
  encode_lib<::jov::ClientOriginatedMessage>(s, kRequestWire);
}
void BM_ClientOriginatedMessage_Decode_Ours(benchmark::State& s) {
  decode_ours<P::jov::ClientOriginatedMessage>(s, kRequestWire);
}
void BM_ClientOriginatedMessage_Decode_Libprotobuf(benchmark::State& s) {
  decode_lib<::jov::ClientOriginatedMessage>(s, kRequestWire);
}
void BM_Hostbound_Encode_Ours(benchmark::State& s) { encode_ours(s, kHook); }
void BM_Hostbound_Encode_Libprotobuf(benchmark::State& s) {
  encode_lib<::remote::Hostbound>(s, kHookWire);
}
void BM_Hostbound_Decode_Ours(benchmark::State& s) {
  decode_ours<P::remote::Hostbound>(s, kHookWire);
}
void BM_Hostbound_Decode_Libprotobuf(benchmark::State& s) {
  decode_lib<::remote::Hostbound>(s, kHookWire);
}

// The function names become the benchmark names, and main puts those names together again to find
// the times. Renaming a function without changing main drops its line from the ratio table.
BENCHMARK(BM_ClientOriginatedMessage_Encode_Ours);
BENCHMARK(BM_ClientOriginatedMessage_Encode_Libprotobuf);
BENCHMARK(BM_ClientOriginatedMessage_Decode_Ours);
BENCHMARK(BM_ClientOriginatedMessage_Decode_Libprotobuf);
BENCHMARK(BM_Hostbound_Encode_Ours);
BENCHMARK(BM_Hostbound_Encode_Libprotobuf);
BENCHMARK(BM_Hostbound_Decode_Ours);
BENCHMARK(BM_Hostbound_Decode_Libprotobuf);

// Keeps each run's time per iteration so that the ratios can be printed at the end.
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is unknown and ends the program
  // before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The same bytes both ways: libprotobuf must read what we write.
  ::jov::ClientOriginatedMessage check_request;
  ::remote::Hostbound check_hook;
  // This has to come before the run, since encode_lib and decode_lib parse these bytes without
  // acting on a failure.
  if (!check_request.ParseFromArray(kRequestWire.data(), static_cast<int>(kRequestWire.size())) ||
      !check_hook.ParseFromArray(kHookWire.data(), static_cast<int>(kHookWire.size()))) {
    std::fprintf(stderr, "libprotobuf cannot read the benchmark messages\n");
    return 1;
  }
  // The reporter collects the times during the run and is read afterwards, so it has to outlive
  // RunSpecifiedBenchmarks.
  bench_common::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatio ours / libprotobuf (CPU time per operation; below 1.0 is faster):\n");
  for (const char* message : {"ClientOriginatedMessage", "Hostbound"}) {
    for (const char* op : {"Encode", "Decode"}) {
      // For Hostbound and Encode this gives BM_Hostbound_Encode_, which the two suffixes below
      // complete to the registered names.
      const std::string base = std::string("BM_") + message + "_" + op + "_";
      const auto ours = reporter.times().find(base + "Ours");
      const auto lib = reporter.times().find(base + "Libprotobuf");
      // A pair is left out when either side has no recorded time, for example because a filter
      // excluded it, or when the divisor would be zero.
      if (ours == reporter.times().end() || lib == reporter.times().end() || lib->second == 0)
        continue;
      // With 150 for ours and 300 for libprotobuf this prints 0.50, half the time per operation.
      std::printf("  %-24s %-7s %.2f\n", message, op, ours->second / lib->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
