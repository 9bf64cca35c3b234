// Walks the stored schema in the descriptor pool: every message and enum has generated
// code, and for random messages our codec and libprotobuf's dynamic messages agree in
// both directions.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>

#include "jov_proto/descriptor_pool.hpp"
#include "jov_proto/registry.hpp"
#include "test_support/hex.hpp"

namespace {

namespace pb = google::protobuf;
using test_support::to_hex;

// Compares the generated code with the schema that is stored beside it. Helpers walk the
// descriptor pool file by file and gather the messages and enums, which the tests then look up in
// the registry by full name. A seeded generator fills libprotobuf dynamic messages through
// reflection; these are serialised, sent through the registry's reencode function and parsed back
// for comparison. The order of this list matters, because the stored set is checked against it by
// position.
const char* const kFiles[] = {"jov_common.proto", "local.proto",  "jovterm.proto", "stress.proto",
                              "jov.proto",        "remote.proto", "mux.proto"};

// Adds a message before the messages nested in it, going down recursively.
void collect(const pb::Descriptor* d, std::vector<const pb::Descriptor*>& out) {
  // For each map field protobuf creates a hidden nested entry message. It is skipped here because
  // the registry is not expected to list it, and the size comparison with the registry would fail
  // otherwise.
  if (d->options().map_entry()) return;
  out.push_back(d);
  for (int i = 0; i < d->nested_type_count(); ++i) collect(d->nested_type(i), out);
}

// Each name in kFiles has to be known to the pool, since the file found is used directly.
std::vector<const pb::Descriptor*> all_messages() {
  std::vector<const pb::Descriptor*> out;
  for (const char* name : kFiles) {
    const auto* file = jov_proto::descriptor_pool().FindFileByName(name);
    for (int i = 0; i < file->message_type_count(); ++i) collect(file->message_type(i), out);
  }
  return out;
}

// Needs no check for map entries, because those hidden messages declare no enums.
void collect_enums(const pb::Descriptor* d, std::vector<const pb::EnumDescriptor*>& out) {
  for (int i = 0; i < d->enum_type_count(); ++i) out.push_back(d->enum_type(i));
  for (int i = 0; i < d->nested_type_count(); ++i) collect_enums(d->nested_type(i), out);
}

std::vector<const pb::EnumDescriptor*> all_enums() {
  std::vector<const pb::EnumDescriptor*> out;
  for (const char* name : kFiles) {
    const auto* file = jov_proto::descriptor_pool().FindFileByName(name);
    // Enums declared at file level come first, then those inside messages.
    for (int i = 0; i < file->enum_type_count(); ++i) out.push_back(file->enum_type(i));
    for (int i = 0; i < file->message_type_count(); ++i) collect_enums(file->message_type(i), out);
  }
  return out;
}

// Linear search that returns a pointer into the registry's own storage, or null when no entry has
// that name; the callers turn null into a test failure.
const jov_proto::registry::MessageEntry* entry_for(const std::string& name) {
  for (const auto& e : jov_proto::registry::messages()) {
    if (e.full_name == name) return &e;
  }
  return nullptr;
}

TEST(Schema, StoredSetHoldsTheSevenFilesInOrderWithComments) {
  pb::FileDescriptorSet set;
  const auto bytes = jov_proto::stored_descriptor_set();
  ASSERT_TRUE(set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  ASSERT_EQ(set.file_size(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(set.file(i).name(), kFiles[i]);
    // Comments from the schema files live in the source info, which protoc leaves out of a
    // descriptor set unless asked to include it.
    EXPECT_TRUE(set.file(i).has_source_code_info());
  }
  const auto* jov = jov_proto::descriptor_pool().FindFileByName("jov.proto");
  std::vector<const pb::Descriptor*> messages;
  for (int i = 0; i < jov->message_type_count(); ++i) collect(jov->message_type(i), messages);
  EXPECT_EQ(jov->message_type_count(), 89);
  // Two more than the 89 at file level: the nested messages, without the map entries that collect
  // skips.
  EXPECT_EQ(messages.size(), 91u);
  EXPECT_EQ(jov->enum_type_count(), 13);

  const auto* hook = jov_proto::descriptor_pool().FindMessageTypeByName("local.Hook");
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook->FindFieldByName("opened_ssh_connection")->json_name(), "openedSshConnection");
  const auto* command = jov_proto::descriptor_pool().FindMessageTypeByName("local.Command");
  // Reserved numbers keep a retired field's number from being reused with another meaning.
  EXPECT_TRUE(command->IsReservedNumber(110));
  EXPECT_TRUE(command->IsReservedNumber(116));
  // The keyword is what gives a plain field a presence of its own, so that an absent id differs
  // from zero.
  EXPECT_TRUE(command->FindFieldByName("id")->has_optional_keyword());
}

TEST(Schema, EveryMessageAndEnumIsGenerated) {
  std::set<std::string> in_pool;
  for (const auto* d : all_messages()) {
    in_pool.insert(d->full_name());
    EXPECT_NE(entry_for(d->full_name()), nullptr) << d->full_name();
  }
  // Each pool name was found above, so equal sizes also rule out additional registry entries that
  // the schema does not have.
  EXPECT_EQ(in_pool.size(), jov_proto::registry::messages().size());

  const auto enums = all_enums();
  EXPECT_EQ(enums.size(), jov_proto::registry::enums().size());
  for (const auto* e : enums) {
    // Stays null if no candidate matches; the assertion below then ends the test before the entry
    // is used.
    const jov_proto::registry::EnumEntry* entry = nullptr;
    for (const auto& candidate : jov_proto::registry::enums()) {
      if (candidate.full_name == e->full_name()) entry = &candidate;
    }
    ASSERT_NE(entry, nullptr) << e->full_name();
    for (int i = 0; i < e->value_count(); ++i) {
      EXPECT_STREQ(entry->name(e->value(i)->number()), e->value(i)->name().c_str());
      EXPECT_NE(entry->label(e->value(i)->number()), nullptr);
    }
    // Numbers that the enums do not define must give null from both functions, for positive and
    // negative values alike.
    EXPECT_EQ(entry->name(1000), nullptr);
    EXPECT_EQ(entry->label(-7), nullptr);
  }
}

// Random contents for a dynamic message. Plain floats avoid -0.0 and NaN, whose handling
// differs on purpose (and is checked by the byte tables).
class Filler {
 public:
  // The same seed gives the same sequence of draws, so a failure can be repeated.
  explicit Filler(std::uint32_t seed) : rng_(seed) {}

  // Works in two passes: first at most one member of each real oneof, then the fields outside
  // them. The depth is 0 for the outermost message and grows by one per nested message.
  void fill(pb::Message* m, int depth) {
    const pb::Descriptor* d = m->GetDescriptor();
    const pb::Reflection* r = m->GetReflection();
    // Proto3 optional fields sit in synthetic oneofs, which protobuf places after the real ones.
    // Counting only the real ones leaves optional fields to the second pass.
    for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
      const pb::OneofDescriptor* oneof = d->oneof_decl(i);
      // One outcome more than there are fields: with three members the draw is 0 to 3, and 3
      // leaves the oneof unset.
      const int pick = below(oneof->field_count() + 1);
      if (pick < oneof->field_count()) set_single(m, r, oneof->field(pick), depth, true);
    }
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      // Setting another member here would clear the one chosen in the first pass.
      if (f->real_containing_oneof()) continue;
      // Has to come before the repeated check, because a map field also counts as repeated.
      if (f->is_map()) {
        const int n = below(3);
        for (int k = 0; k < n; ++k) {
          pb::Message* entry = r->AddMessage(m, f);
          const auto* key = f->message_type()->map_key();
          const auto* value = f->message_type()->map_value();
          // Reflection setters insist on the matching type, so this branch relies on string keys,
          // and on values that are either strings or messages.
          entry->GetReflection()->SetString(entry, key, text());
          if (value->type() == pb::FieldDescriptor::TYPE_MESSAGE) {
            if (depth < 4) fill(entry->GetReflection()->MutableMessage(entry, value), depth + 1);
          } else {
            entry->GetReflection()->SetString(entry, value, text());
          }
        }
      } else if (f->is_repeated()) {
        const int n = below(4);
        for (int k = 0; k < n; ++k) add_repeated(m, r, f, depth);
      } else if (f->has_presence()) {
        // Set in two draws out of three, so the absent state is covered as well.
        if (below(3) != 0) set_single(m, r, f, depth, true);
      } else {
        set_single(m, r, f, depth, false);
      }
    }
  }

 private:
  // Gives 0 to n - 1, both included, so n must be at least 1.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Mixes zero, small numbers from -100 to 99, 32-bit values and full 64-bit ones, so that short
  // and long varints both occur. Callers with narrower fields cut the result down by a cast.
  std::int64_t integer() {
    switch (below(4)) {
      case 0:
        return 0;
      case 1:
        return below(200) - 100;
      case 2:
        return static_cast<std::int64_t>(rng_());
      default:
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(rng_()) << 32) | rng_());
    }
  }

  double real(bool presence) {
    switch (below(4)) {
      case 0:
        // Negative zero is drawn only when the field has presence. Without it, whether the zero is
        // written at all depends on how an encoder tests for the default.
        return presence && below(2) ? -0.0 : 0.0;
      case 1:
        // Eighths are exact in binary, from 0 to 124.875, so they also survive the cast to float.
        return below(1000) / 8.0;
      case 2:
        return -1e300 / (1 + below(1000));
      default:
        // The exponent runs from -60 to 19, which gives both tiny fractions and large values.
        return std::ldexp(static_cast<double>(rng_()), below(80) - 60);
    }
  }

  std::string text() {
    // Covers UTF-8 characters of one to four bytes, and characters that need escaping. The pieces
    // must stay valid UTF-8, as protobuf requires of strings, and the draw of below(9) must match
    // their number.
    static const char* const pieces[] = {
        "a", "Z", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\n", "\"", ""};
    std::string out;
    const int n = below(6);
    for (int i = 0; i < n; ++i) out += pieces[below(9)];
    return out;
  }

  // Any byte value may occur, including zero and sequences that are not UTF-8, which is why this
  // serves only bytes fields.
  std::string bytes() {
    std::string out;
    const int n = below(5);
    for (int i = 0; i < n; ++i) out += static_cast<char>(below(256));
    return out;
  }

  // The presence flag says whether a default value would still be visible in the encoding; it
  // steers the choice of zero in real and the creation of empty messages at the depth limit.
  void set_single(pb::Message* m, const pb::Reflection* r, const pb::FieldDescriptor* f, int depth,
                  bool presence) {
    using F = pb::FieldDescriptor;
    switch (f->cpp_type()) {
      case F::CPPTYPE_INT32:
        r->SetInt32(m, f, static_cast<std::int32_t>(integer()));
        break;
      case F::CPPTYPE_INT64:
        r->SetInt64(m, f, integer());
        break;
      case F::CPPTYPE_UINT32:
        r->SetUInt32(m, f, static_cast<std::uint32_t>(integer()));
        break;
      case F::CPPTYPE_UINT64:
        r->SetUInt64(m, f, static_cast<std::uint64_t>(integer()));
        break;
      case F::CPPTYPE_DOUBLE:
        r->SetDouble(m, f, real(presence));
        break;
      case F::CPPTYPE_FLOAT:
        r->SetFloat(m, f, static_cast<float>(real(presence)));
        break;
      case F::CPPTYPE_BOOL:
        r->SetBool(m, f, below(2) == 1);
        break;
      case F::CPPTYPE_ENUM:
        // Draws -2 to 9 as a raw number, so negative and unnamed enum values can occur too.
        r->SetEnumValue(m, f, below(12) - 2);
        break;
      case F::CPPTYPE_STRING:
        r->SetString(m, f, f->type() == F::TYPE_BYTES ? bytes() : text());
        break;
      case F::CPPTYPE_MESSAGE:
        // Stops the recursion for messages that contain themselves. At depth 4 the submessage is
        // only created, so it is present but empty.
        if (depth < 4) {
          fill(r->MutableMessage(m, f), depth + 1);
        } else if (presence) {
          r->MutableMessage(m, f);
        }
        break;
    }
  }

  // Elements of a repeated field are written even when they hold the default value, so floats are
  // drawn as if they had presence.
  void add_repeated(pb::Message* m, const pb::Reflection* r, const pb::FieldDescriptor* f,
                    int depth) {
    using F = pb::FieldDescriptor;
    switch (f->cpp_type()) {
      case F::CPPTYPE_INT32:
        r->AddInt32(m, f, static_cast<std::int32_t>(integer()));
        break;
      case F::CPPTYPE_INT64:
        r->AddInt64(m, f, integer());
        break;
      case F::CPPTYPE_UINT32:
        r->AddUInt32(m, f, static_cast<std::uint32_t>(integer()));
        break;
      case F::CPPTYPE_UINT64:
        r->AddUInt64(m, f, static_cast<std::uint64_t>(integer()));
        break;
      case F::CPPTYPE_DOUBLE:
        r->AddDouble(m, f, real(true));
        break;
      case F::CPPTYPE_FLOAT:
        r->AddFloat(m, f, static_cast<float>(real(true)));
        break;
      case F::CPPTYPE_BOOL:
        r->AddBool(m, f, below(2) == 1);
        break;
      case F::CPPTYPE_ENUM:
        r->AddEnumValue(m, f, below(12) - 2);
        break;
      case F::CPPTYPE_STRING:
        r->AddString(m, f, f->type() == F::TYPE_BYTES ? bytes() : text());
        break;
      case F::CPPTYPE_MESSAGE: {
        pb::Message* element = r->AddMessage(m, f);
        // Past the limit the element still counts in the list, but stays empty.
        if (depth < 4) fill(element, depth + 1);
        break;
      }
    }
  }

  // Shared by all draws, so adding a field or changing one draw alters the messages generated
  // after it.
  std::mt19937 rng_;
};

// Looks through the whole message tree. ListFields returns only fields that are set, so an empty
// map does not count.
bool has_map_entries(const pb::Message& m) {
  const pb::Reflection* r = m.GetReflection();
  std::vector<const pb::FieldDescriptor*> fields;
  r->ListFields(m, &fields);
  for (const auto* f : fields) {
    // Tested first because a map field is itself a repeated message field and would otherwise be
    // walked as one.
    if (f->is_map()) return true;
    if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_repeated()) {
      for (int i = 0; i < r->FieldSize(m, f); ++i) {
        if (has_map_entries(r->GetRepeatedMessage(m, f, i))) return true;
      }
    } else if (has_map_entries(r->GetMessage(m, f))) {
      return true;
    }
  }
  return false;
}

TEST(Schema, RandomMessagesMatchLibprotobufBothWays) {
  // Must outlive the messages made from its prototypes, so it is declared before them.
  pb::DynamicMessageFactory factory(&jov_proto::descriptor_pool());
  Filler filler(20260101);
  int byte_exact = 0;
  for (const auto* d : all_messages()) {
    const auto* entry = entry_for(d->full_name());
    ASSERT_NE(entry, nullptr);
    for (int round = 0; round < 25; ++round) {
      std::unique_ptr<pb::Message> original(factory.GetPrototype(d)->New());
      filler.fill(original.get(), 0);
      std::string lib_bytes;
      ASSERT_TRUE(original->SerializeToString(&lib_bytes));
      const std::vector<std::uint8_t> input(lib_bytes.begin(), lib_bytes.end());

      // Our decoder reads libprotobuf's output, and what we write back ...
      const auto ours = entry->reencode(input);
      ASSERT_TRUE(ours.has_value()) << d->full_name() << ": " << ours.error().to_string();
      // The size computed in advance must equal the number of bytes actually written.
      EXPECT_EQ(ours->bytes.size(), ours->encoded_size);

      // ... libprotobuf reads as the same message (maps compared as sets).
      std::unique_ptr<pb::Message> back(factory.GetPrototype(d)->New());
      ASSERT_TRUE(back->ParseFromArray(ours->bytes.data(), static_cast<int>(ours->bytes.size())));
      EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*original, *back))
          << d->full_name() << "\nlibprotobuf: " << original->ShortDebugString()
          << "\nours back: " << back->ShortDebugString();

      // Without map entries (whose order and empty members may differ) the bytes are
      // the same too.
      const auto again = entry->reencode(ours->bytes);
      ASSERT_TRUE(again.has_value());
      if (!has_map_entries(*original)) {
        EXPECT_EQ(to_hex(ours->bytes), to_hex(input)) << d->full_name();
        EXPECT_EQ(again->bytes, ours->bytes);
        ++byte_exact;
      }
      // Every message renders.
      EXPECT_TRUE(entry->render(ours->bytes, {}).has_value());
    }
  }
  // Guards against the byte comparison being skipped almost everywhere: jov.proto alone gives 91
  // messages times 25 rounds, or 2275 attempts.
  EXPECT_GT(byte_exact, 1000);
}

TEST(Schema, DefaultMessagesEncodeToNothing) {
  for (const auto& entry : jov_proto::registry::messages()) {
    // Empty input decodes to a message with nothing set, and encoding it must not write out
    // default values.
    const auto r = entry.reencode({});
    ASSERT_TRUE(r.has_value()) << entry.full_name;
    EXPECT_TRUE(r->bytes.empty()) << entry.full_name;
  }
}

}  // namespace
