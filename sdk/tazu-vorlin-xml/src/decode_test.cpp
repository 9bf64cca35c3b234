/*
 * Checks the XML reader at three levels: unescaping of single strings, the raw token stream of a
 * Document, and the scoped decoders that walk elements on top of that stream. A decoder for a
 * child comes from next_tag() on its parent and reads from the same document, so the tests let
 * each child go before they ask the parent for another. Table tests turn success and failure into
 * one string, which lets a single comparison cover both. Expected error texts include byte
 * offsets, so they also pin down where the tokenizer stands when it gives up.
 */
#include "tazu_vorlin_xml/decode.hpp"

#include <gtest/gtest.h>

#include "debug_render/debug_render.hpp"

using namespace tazu_vorlin_xml::decode;
using tazu_vorlin_xml::unescape::unescape;

namespace {

// Folds both outcomes into one string, with failures marked by an "error: " prefix, so tables can
// list either. The text is copied out because the result it is viewed through dies with this
// function.
std::string data(ScopedDecoder& d) {
  auto r = try_data(d);
  if (!r) return "error: " + r.error().to_string();
  return std::string(r->view());
}

TEST(XmlDecode, WalksElementsWithDepths) {
  Document doc("<a><b>x</b></a>");
  auto root = doc.root_element();
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(root->start_el().matches("a"));
  // Depth counts from zero at the root, so the child below is at 1.
  EXPECT_EQ(root->start_el().depth, 0u);
  {
    // The inner scope ends the child decoder before root is used again; the call after it must
    // then meet </a> and report no more children.
    auto b = root->next_tag();
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(b->start_el().matches("b"));
    EXPECT_EQ(b->start_el().depth, 1u);
    EXPECT_EQ(data(*b), "x");
  }
  EXPECT_FALSE(root->next_tag().has_value());
}

TEST(XmlDecode, ReleasingAChildSkipsTheRestOfIt) {
  Document doc(R"(<r><skip><deep><deeper>1</deeper></deep>tail</skip><keep>2</keep></r>)");
  auto root = doc.root_element();
  ASSERT_TRUE(root);
  {
    // Nothing inside <skip> is read before the scope ends. The next call on root must still land
    // on <keep>, not on <deep> or the stray "tail" text, so letting go of a child has to consume
    // the rest of it.
    auto skip = root->next_tag();
    ASSERT_TRUE(skip && skip->start_el().matches("skip"));
  }
  auto keep = root->next_tag();
  ASSERT_TRUE(keep);
  EXPECT_TRUE(keep->start_el().matches("keep"));
  EXPECT_EQ(data(*keep), "2");
}

TEST(XmlDecode, SelfClosingElement) {
  Document doc(R"(<r><e a="1"/><f>after</f></r>)");
  auto root = doc.root_element();
  auto e = root->next_tag();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->start_el().closed);
  EXPECT_EQ(e->start_el().attr("a").value(), "1");
  // An empty element has no end tag of its own in the text. Reading data or children from it must
  // stop at once instead of running on into <f>, which still belongs to root.
  EXPECT_EQ(data(*e), "");
  EXPECT_FALSE(e->next_tag().has_value());
  auto f = root->next_tag();
  ASSERT_TRUE(f);
  EXPECT_EQ(data(*f), "after");
}

TEST(XmlDecode, TryDataCases) {
  struct Case {
    std::string xml;
    std::string expected;
  };
  // Comments and processing instructions before the text are passed over, and a CDATA section does
  // not count as text, hence the empty result. A child element where text is due is an error that
  // shows the offending token; its position 3 is the byte just after "<a>". In the last row the
  // text is returned although the end tag does not match, because the mismatch lies further on in
  // the input.
  const Case cases[] = {
      {"<a>1 &lt; 2</a>", "1 < 2"},
      {"<a><!-- note -->text</a>", "text"},
      {"<a><![CDATA[hidden]]></a>", ""},
      {"<a><?pi data?>text</a>", "text"},
      {"<a></a>", ""},
      {"<a>bad &nbsp;</a>", "error: invalid XML escape: nbsp"},
      {"<a><b>x</b></a>",
       "error: error parsing XML: looking for a data element, found: XmlToken(ElementStart { "
       "prefix: \"\", local: \"b\", "
       "position: 3 })"},
      {"<a>x</b>", "x"},
  };
  for (const auto& c : cases) {
    Document doc(c.xml);
    auto root = doc.root_element();
    ASSERT_TRUE(root) << c.xml;
    EXPECT_EQ(data(*root), c.expected) << c.xml;
  }
}

// The inner </a> has the same name as the outer element. If the end were recognised by name alone,
// the loop would stop there and miss <b>; the depth tells the two apart.
TEST(XmlDecode, SameNameNestedEndsAtItsOwnDepth) {
  Document doc("<a><a>inner</a><b>sibling</b></a><!-- end -->");
  auto outer = doc.root_element();
  ASSERT_TRUE(outer);
  std::vector<std::string> seen;
  // The child declared in the condition is destroyed at the end of each pass, so it is gone before
  // next_tag() runs again.
  while (auto child = outer->next_tag()) {
    seen.push_back(std::string(child->start_el().local()) + "@" +
                   std::to_string(child->start_el().depth) + "=" + data(*child));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a@1=inner", "b@1=sibling"}));
}

TEST(XmlDecode, PrefixesQuotesAndAttributes) {
  Document doc(
      R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE resp [ <!ENTITY x "never expanded"> <!ELEMENT resp ANY> ]>
<ns:Resp xmlns:ns="urn:x" a='single "quoted"' b="a &amp; b">
  <ns:Credentials id="1">secret&#x21;</ns:Credentials>
</ns:Resp>)");
  auto root = doc.root_element();
  ASSERT_TRUE(root);
  // A reference into root, so root has to stay alive while el is used.
  const StartEl& el = root->start_el();
  EXPECT_EQ(el.prefix(), "ns");
  EXPECT_EQ(el.local(), "Resp");
  ASSERT_EQ(el.attributes.size(), 3u);
  // Namespace declarations get no special treatment: xmlns:ns shows up as an ordinary attribute
  // with prefix "xmlns", which is why three attributes are counted.
  EXPECT_EQ(el.attributes[0].name.prefix, "xmlns");
  EXPECT_EQ(el.attributes[0].name.local, "ns");
  // A value without escapes is a view of the input, while the one holding &amp; had to be
  // rewritten and so owns its text.
  EXPECT_TRUE(el.attributes[1].value.is_borrowed());
  EXPECT_EQ(el.attr("a").value(), "single \"quoted\"");
  EXPECT_EQ(el.attr("b").value(), "a & b");
  EXPECT_FALSE(el.attributes[2].value.is_borrowed());
  auto creds = root->next_tag();
  ASSERT_TRUE(creds);
  EXPECT_TRUE(creds->start_el().matches("Credentials"));
  EXPECT_TRUE(creds->start_el().matches("ns:Credentials"));
  EXPECT_FALSE(creds->start_el().matches("other:Credentials"));
  // &#x21; is hexadecimal 21, code 33, the exclamation mark.
  EXPECT_EQ(data(*creds), "secret!");
}

// A bare name matches whatever the prefix is, while a name with a prefix needs both parts to
// agree. An element without a prefix therefore fails against "ns:Credentials", and a shortened
// name is no match either.
TEST(XmlDecode, NameMatching) {
  const Name prefixed{"ns", "Credentials"};
  EXPECT_TRUE(prefixed.matches("Credentials"));
  EXPECT_TRUE(prefixed.matches("ns:Credentials"));
  EXPECT_FALSE(prefixed.matches("other:Credentials"));
  const Name plain{"", "Credentials"};
  EXPECT_FALSE(plain.matches("ns:Credentials"));
  EXPECT_TRUE(plain.matches("Credentials"));
  EXPECT_FALSE(plain.matches("Credential"));
}

TEST(XmlDecode, ErrorsAndTheirDisplays) {
  // The byte 0xff cannot occur in UTF-8. It follows the three bytes of "<a>", hence index 3, and
  // the failure comes from try_from before any token is read.
  auto not_utf8 = Document::try_from(std::string_view("<a>\xff</a>"));
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().kind(), XmlDecodeError::Kind::Unhandled);
  const tazu_vorlin_xml::decode::XmlDecodeErrorKind kind = not_utf8.error().kind();
  EXPECT_EQ(kind, tazu_vorlin_xml::decode::XmlDecodeErrorKind::Unhandled);
  EXPECT_EQ(not_utf8.error().to_string(), "error parsing XML");
  EXPECT_EQ(not_utf8.error().source()->to_string(), "invalid utf-8 sequence from index 3");

  // Blank input is no error to the tokenizer, which simply ends; it is root_element() that reports
  // the absent root.
  Document empty("   ");
  auto none = empty.root_element();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().to_string(), "error parsing XML: no root element");

  // The end tag at byte 6 meets <b> as the innermost open element. The error surfaces only when b
  // is read, since tokens are pulled on demand and both start tags are fine.
  Document malformed("<a><b></a>");
  auto root = malformed.root_element();
  ASSERT_TRUE(root);
  auto b = root->next_tag();
  ASSERT_TRUE(b);
  auto bad = try_data(*b);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), XmlDecodeError::Kind::InvalidXml);
  // The error's own text stays general, the detail sits in its source, and DisplayErrorContext
  // joins the chain and adds the debug form.
  EXPECT_EQ(bad.error().to_string(), "XML parse error");
  EXPECT_EQ(bad.error().source()->to_string(),
            "end tag </a> does not match start tag <b> at byte 6");
  EXPECT_EQ(tazu_vorlin_types::error::DisplayErrorContext(bad.error()).to_string(),
            "XML parse error: end tag </a> does not match start tag <b> at byte 6 (XmlDecodeError "
            "{ kind: "
            "InvalidXml(TokenizerError { message: \"end tag </a> does not match start tag <b>\", "
            "position: 6 }) })");
  // The tokenizer stops after its first error.
  EXPECT_FALSE(malformed.next().has_value());
}

// Every malformed document ends in exactly one error, after which the document ends.
TEST(XmlTokenizer, MalformedDocumentsTable) {
  struct Case {
    std::string xml;
    std::string error;
  };
  // Some offsets mark the start of the construct and others the point reached. "<:a/>" gives 3
  // because the whole name was read before it was rejected, while "<a b='<'/>" gives 5, the
  // opening quote, because a refused value does not move the position.
  const Case cases[] = {
      {"<a>", "unexpected end of input inside an element at byte 3"},
      {"<a", "unexpected end of input in a start tag at byte 2"},
      {"<a b='1'c='2'/>", "expected whitespace, '>' or '/>' in a start tag at byte 8"},
      {"<a b=1/>", "invalid attribute value at byte 5"},
      {"<a b='<'/>", "invalid attribute value at byte 5"},
      {"<a b/>", "expected '=' after an attribute name at byte 4"},
      {"<a></b>", "end tag </b> does not match start tag <a> at byte 3"},
      {"<a/><b/>", "more than one root element at byte 4"},
      {"text", "unexpected content outside the root element at byte 0"},
      {"<a/>text", "unexpected content outside the root element at byte 4"},
      {"<a><!-- open</a>", "unterminated comment at byte 3"},
      {"<a><![CDATA[x</a>", "unterminated CDATA section at byte 3"},
      {"<a>< b/></a>", "unexpected '<' at byte 3"},
      {"<:a/>", "invalid element name: invalid qualified name ':a' at byte 3"},
      {"<a:b:c/>", "invalid element name: invalid qualified name 'a:b:c' at byte 6"},
      {"<a/><?xml version='1.0'?>", "XML declaration not at the start of the document at byte 4"},
      {"<!DOCTYPE a [ <!ENTITY x 'y' ",
       "unexpected end of input in the document type declaration at byte 29"},
  };
  for (const auto& c : cases) {
    Document doc(c.xml);
    std::string error;
    // The bound turns a tokenizer that fails to end into a failed comparison instead of a hanging
    // test.
    for (int guard = 0; guard < 100; ++guard) {
      auto r = doc.next();
      if (!r) break;
      // Two layers: an empty optional means the end of the document, a filled one holds either a
      // token or an error.
      if (!*r) {
        error = r->error().source()->to_string();
        EXPECT_FALSE(doc.next().has_value()) << c.xml;
        break;
      }
    }
    EXPECT_EQ(error, c.error) << c.xml;
  }
}

TEST(XmlTokenizer, TokenKindsOfAFullDocument) {
  Document doc(
      "<?xml version='1.0'?><!-- c --><!DOCTYPE d [<!ENTITY e 'v'>]><?pi x?><r "
      "a=\"1\">t<![CDATA[c]]><s/></r>");
  std::vector<std::string> out;
  while (auto r = doc.next()) {
    ASSERT_TRUE(r->has_value());
    out.push_back(debug_render::to_debug((*r)->first) + "@" + std::to_string((*r)->second));
  }
  // The number after each "@" is the depth. A start and its matching end share it, 0 for r and 1
  // for s, while the attribute, the closing ">" of the start tag and the content of r are at 1.
  const std::vector<std::string> expected = {
      "XmlToken(Declaration { text: \" version='1.0'\", position: 0 })@0",
      "XmlToken(Comment { text: \" c \", position: 21 })@0",
      "XmlToken(DtdStart { name: \"d\", position: 31 })@0",
      "XmlToken(EntityDeclaration { name: \"e\", value: \"v\", position: 44 })@0",
      "XmlToken(DtdEnd { position: 59 })@0",
      "XmlToken(ProcessingInstruction { name: \"pi\", value: \"x\", position: 61 })@0",
      "XmlToken(ElementStart { prefix: \"\", local: \"r\", position: 69 })@0",
      "XmlToken(Attribute { prefix: \"\", local: \"a\", value: \"1\", position: 72 })@1",
      "XmlToken(ElementEnd { end: Open, position: 77 })@1",
      "XmlToken(Text { text: \"t\", position: 78 })@1",
      "XmlToken(Cdata { text: \"c\", position: 79 })@1",
      "XmlToken(ElementStart { prefix: \"\", local: \"s\", position: 92 })@1",
      "XmlToken(ElementEnd { end: Empty, position: 94 })@1",
      "XmlToken(ElementEnd { end: Close(\"\", \"r\"), position: 96 })@0",
  };
  EXPECT_EQ(out, expected);
}

// A bad escape in the attributes of <b> makes the search for a next tag come back empty; it does
// not move on to the intact <c/>.
TEST(XmlDecode, AttributeWithBadEscapeEndsTheSearch) {
  Document doc(R"(<a><b x="&bogus;"/><c/></a>)");
  auto root = doc.root_element();
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->next_tag().has_value());
}

TEST(XmlUnescape, Table) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Replacement is a single pass, so "&amp;lt;" becomes "&lt;" and not "<". Only a lower-case x
  // selects hexadecimal, so "#X41" is read as decimal and fails. An entity runs to the next
  // semicolon, so "&amp chips;" is looked up as "amp chips".
  const Case cases[] = {
      {"plain", "plain"},
      {"1&lt;2", "1<2"},
      {"&amp;lt;", "&lt;"},
      {"&quot;&apos;&gt;", "\"'>"},
      {"&#65;&#x42;&#x+43;", "ABC"},
      {"&#x1F600;", "\xf0\x9f\x98\x80"},
      {"&#X41;", "error: invalid XML escape: expected numeric escape in base 10; got: X41"},
      {"&#;", "error: invalid XML escape: expected numeric escape in base 10; got: "},
      {"&#xD800;", "error: invalid XML escape: invalid char code: 55296"},
      {"&#x110000;", "error: invalid XML escape: invalid char code: 1114112"},
      {"&#99999999999;",
       "error: invalid XML escape: expected numeric escape in base 10; got: 99999999999"},
      {"&nbsp;", "error: invalid XML escape: nbsp"},
      {"&LT;", "error: invalid XML escape: LT"},
      {"&;", "error: invalid XML escape: "},
      {"a & b", "error: invalid XML escape: unterminated pattern"},
      {"fish &amp chips;", "error: invalid XML escape: amp chips"},
      {"tail;&amp;", "tail;&"},
  };
  for (const auto& c : cases) {
    auto r = unescape(c.input);
    EXPECT_EQ(r ? std::string(r->view()) : "error: " + r.error().to_string(), c.expected)
        << c.input;
  }
  // Without an "&" nothing is copied.
  EXPECT_TRUE(unescape("no entities")->is_borrowed());
  EXPECT_EQ(unescape("&nbsp;").error().text(), "nbsp");
  EXPECT_EQ(unescape("&nbsp;").error().debug(),
            "XmlDecodeError { kind: InvalidEscape { esc: \"nbsp\" } }");
}

}  // namespace
