#include "updater/rpc.h"

#include <gtest/gtest.h>

namespace zk::updater {
namespace {

TEST(ParseCommandTest, TableOrderAndPrefixRules) {
  struct Case {
    std::string text;
    Command command;
    std::string argument;
  };
  const Case cases[] = {
      {"close", Command::kClose, ""},
      {"closed", Command::kNone, ""},
      {"lng:de", Command::kLng, "de"},
      {"lngxy", Command::kLng, "lngxy"},
      {"debug:true", Command::kDebug, "true"},
      {"debug:", Command::kDebug, ""},
      {"ip:127.0.0.5", Command::kIp, "127.0.0.5"},
      {"ip:a:b", Command::kIp, "a:b"},
      {"sn:S1", Command::kSn, "S1"},
      {"newip:1.2.3.4", Command::kNewIp, "1.2.3.4"},
      {"logdir", Command::kLogDir, "logdir"},
      {"download", Command::kDownload, ""},
      {"download:x", Command::kNone, ""},
      {"upload", Command::kUpload, ""},
      {"changeip", Command::kChangeIp, ""},
      {"cancel", Command::kCancel, "cancel"},
      {"cancelled", Command::kCancel, "cancelled"},
      {"dochangeip", Command::kDoChangeIp, ""},
      {"", Command::kNone, ""},
      {"LNG:de", Command::kNone, ""},
  };
  for (const Case& c : cases) {
    ParsedCommand got = ParseCommand(c.text);
    EXPECT_EQ(got.command, c.command) << c.text;
    EXPECT_EQ(got.argument, c.argument) << c.text;
  }
}

TEST(ScriptStringTest, EveryValueStaysText) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"ZK1234", "\"ZK1234\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\Logs\\Adapter", "\"C:\\\\Logs\\\\Adapter\""},
      {"</script><script>alert(1)</script>",
       "\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""},
      {"a\nb\r\t", "\"a\\nb\\r\\t\""},
      {"x'y", "\"x\\u0027y\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {std::string("\x01\x7f", 2), "\"\\u0001\\u007f\""},
      {"\xff", "\"\\ufffd\""},
      {"Erfolgreich ä Ω", "\"Erfolgreich ä Ω\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ScriptString(c.text), c.literal);
}

TEST(ScriptTest, Pieces) {
  EXPECT_EQ(SetValueScript("sn", "S\"1"), "document.getElementById(\"sn\").value=\"S\\\"1\";");
  EXPECT_EQ(ProgressScript(42),
            "document.getElementById('p1').value=42; "
            "document.getElementById('p2').innerHTML=\"42\"");
  EXPECT_EQ(NavigateScript("/index_de.html"), "location.href=\"/index_de.html\"");
  std::string lock = LockScript(true);
  EXPECT_EQ(lock.substr(0, 49), "document.getElementById('lng').disabled = true;do");
  EXPECT_NE(lock.find("getElementById('upload').disabled = true;"), std::string::npos);
  EXPECT_EQ(lock.find("saveip"), std::string::npos);
}

TEST(LocalTextTest, LanguagesAndFallback) {
  EXPECT_EQ(LocalText(Text::kUploaded, "de"), "Erfolgreich hochgeladen");
  EXPECT_EQ(LocalText(Text::kUploaded, "en"), "Uploaded successfully");
  EXPECT_EQ(LocalText(Text::kUploaded, "xx"), "Uploaded successfully");
  EXPECT_EQ(LocalText(Text::kUploaded, "ru"), "Записано успешно");
  EXPECT_EQ(LocalText(Text::kOldEqualsNew, "da"), "Gammel IP er lig med ny IP");
  EXPECT_EQ(LocalText(Text::kDownloaded, "el"), "Φόρτωσε με επιτυχία");
}

}  // namespace
}  // namespace zk::updater
