/*
 * Tests the page routes in two ways: through PageServer::Serve with a fixture that holds built
 * templates, in-memory settings and a device IP, and through a real server on a loopback address.
 * The fixture's Get sends the token and a Host header. The tests then check the status, the body
 * text, the current language and the values written to the settings.
 */
#include "updater/pages.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>
#include <vector>

#include "updater/testing.h"

namespace zk::updater {
namespace {

// The port given to SetOwnAddress; Get's default Host header names this same address and port.
constexpr int kPort = 4711;
// The token the server is built with, which every request sends as X-ZK-Token.
const std::string kToken(64, 'c');

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto templates = std::make_shared<TemplateSet>();
    ASSERT_TRUE(BuildPageTemplates(templates.get()).ok());
    state_.pageTemplates.Set(templates);
    state_.settings.Set(settings_);
    state_.deviceIP.Set("192.168.1.3");
    AddPageRoutes(&server_, &state_);
    server_.SetOwnAddress("127.0.0.1", kPort);
  }

  httplib::Response Get(const std::string& path, const std::string& host = "127.0.0.1:4711") {
    httplib::Request request;
    request.method = "GET";
    request.path = path;
    // An empty host sends no Host header at all.
    if (!host.empty()) request.set_header("Host", host);
    request.set_header("X-ZK-Token", kToken);
    httplib::Response response;
    server_.Serve(request, response);
    return response;
  }

  State state_;
  std::shared_ptr<testing::MemoryData> settings_ = std::make_shared<testing::MemoryData>();
  // Declared after state_, so it is destroyed before the state its routes point to.
  PageServer server_{kToken};
};

TEST(LastElementTest, WindowsPathRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"/index_de.html", "index_de.html"},
      {"/any/dir/index_ru.html", "index_ru.html"},
      {"/a\\b\\setip_da.html", "setip_da.html"},
      {"/index_en.html/", "index_en.html"},
      {"/index_en.html\\/\\", "index_en.html"},
      {"/", "\\"},
      {"/\\//", "\\"},
      {"", "."},
      {"index_el.html", "index_el.html"},
  };
  // The last case has no leading separator: find_last_of finds none, so the name starts at 0.
  for (const auto& [path, last] : cases) EXPECT_EQ(LastElement(path), last) << path;
}

TEST(LanguageOfTest, BetweenFirstUnderscoreAndLastDot) {
  // "a_b_c.x.html" shows the rule: the code runs from the first underscore to the last dot and
  // keeps the inner "_" and ".". "page_.html" gives an empty code but still returns true.
  const std::pair<std::string, std::string> cases[] = {
      {"setip_de.html", "de"},
      {"a_b_c.x.html", "b_c.x"},
      {"page_.html", ""},
      {"page_xx.html", "xx"},
  };
  for (const auto& [name, code] : cases) {
    std::string found;
    EXPECT_TRUE(LanguageOf(name, &found)) << name;
    EXPECT_EQ(found, code);
  }
  std::string found;
  EXPECT_FALSE(LanguageOf("index.html", &found));
  EXPECT_FALSE(LanguageOf("index_de", &found));  // no "." after the "_"
  EXPECT_FALSE(LanguageOf("a.b_html", &found));
}

// Each request: status, a text the body must hold ("" for an empty body), the language after.
TEST_F(PagesTest, RoutesAndPaths) {
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string lng;
  };
  // Cases run in order, and the language carries over between them. The 404 paths keep the "el"
  // set before them, and the final "/index_en.html" switches back, which is why "lng=en" is
  // written twice.
  const Case cases[] = {
      {"/index_de.html", 200, "Sprache:", "de"},
      {"/setip_en.html", 200, "New IP:", "en"},
      {"/any/dir/index_ru.html", 200, "Язык:", "ru"},
      {"/dir\\setip_da.html", 200, "Ny IP:", "da"},
      {"/index_el.html", 200, "Γλώσσα:", "el"},
      {"/", 404, "404 page not found\n", "el"},
      {"/favicon.ico", 404, "404 page not found\n", "el"},
      {"/index.html", 404, "404 page not found\n", "el"},
      {"/index_de", 404, "404 page not found\n", "el"},
      {"/page_xx.html", 200, "", "el"},  // only the five languages are taken
      {"/index_a%23b.html", 200, "", "el"},
      {"/index_a#b.html", 200, "", "el"},
      {"/jquery.js", 200, "", "el"},
      {"/script.js", 200, "", "el"},
      {"/style.css", 200, "", "el"},
      {"/index_en.html", 200, "Language:", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    httplib::Response response = Get(c.path);
    EXPECT_EQ(response.status, c.status);
    // A 404 body is compared whole. An empty expected body means the whole body must be empty, as
    // for unknown languages and the static names here.
    if (c.body.empty() || c.status == 404) {
      EXPECT_EQ(response.body, c.body);
    } else {
      EXPECT_NE(response.body.find(c.body), std::string::npos);
      EXPECT_EQ(response.get_header_value("Content-Type"), "text/html; charset=utf-8");
    }
    EXPECT_EQ(state_.curLng.Get(), c.lng);
  }
  // Stored whenever it changed, and only then.
  EXPECT_EQ(settings_->writes(),
            (std::vector<std::string>{"lng=de", "lng=en", "lng=ru", "lng=da", "lng=el", "lng=en"}));
}

TEST_F(PagesTest, QueryAndMethodPlayNoRole) {
  httplib::Request request;
  // A POST with a query parameter and a "localhost:4711" host still renders the Russian page: only
  // the last element of the path chooses it.
  request.method = "POST";
  request.path = "/setip_ru.html";
  request.params.emplace("x", "1");
  request.set_header("Host", "localhost:4711");
  request.set_header("X-ZK-Token", kToken);
  httplib::Response response;
  server_.Serve(request, response);
  EXPECT_EQ(response.status, 200);
  EXPECT_NE(response.body.find("Новый IP:"), std::string::npos);
}

TEST_F(PagesTest, ForeignHostIsRefused) {
  for (std::string host :
       {"evil.example", "evil.example:4711", "127.0.0.1:4712", "127.0.0.1", "", "127.0.0.2:4711"}) {
    httplib::Response response = Get("/index_de.html", host);
    EXPECT_EQ(response.status, 403) << host;
    EXPECT_EQ(response.body, "403 forbidden\n");
  }
  // The language stays at its starting "en", so no refused request reached doIndex.
  EXPECT_EQ(state_.curLng.Get(), "en");  // nothing ran
  EXPECT_TRUE(settings_->writes().empty());
}

TEST_F(PagesTest, ValuesAreEscaped) {
  state_.deviceIP.Set("1\"><script>x('&')</script>");
  state_.deviceSN.Set("S<1>");
  state_.logDir.Set("C:\\Temp\\\"a'");
  state_.newIP.Set("\"onfocus=\"x");
  std::string body = Get("/index_en.html").body;
  // Quotes, angle brackets, apostrophes and ampersands become entities, while the backslashes of
  // the log directory pass unchanged.
  EXPECT_NE(body.find("id=\"ip\" value=\"1&quot;&gt;&lt;script&gt;x(&apos;&amp;&apos;)&lt;/"
                      "script&gt;\""),
            std::string::npos);
  EXPECT_NE(body.find("value=\"S&lt;1&gt;\""), std::string::npos);
  EXPECT_NE(body.find("value=\"C:\\Temp\\&quot;a&apos;\""), std::string::npos);
  EXPECT_EQ(body.find("<script>"), std::string::npos);
  body = Get("/setip_en.html").body;
  EXPECT_NE(body.find("value=\"&quot;onfocus=&quot;x\""), std::string::npos);
}

TEST_F(PagesTest, LanguageListAndDebugSwitch) {
  std::string body = Get("/index_de.html").body;
  // The list keeps a fixed order (en, ru, de, el, da) and marks only the current language as
  // selected.
  EXPECT_NE(body.find("<option value=\"en\">English</option><option value=\"ru\">Russian</option>"
                      "<option value=\"de\" selected>Deutsch</option><option value=\"el\">Greek"
                      "</option><option value=\"da\">Danish</option>"),
            std::string::npos);
  EXPECT_EQ(body.find("id=\"debug\" checked"), std::string::npos);
  state_.debugOn.Set(true);
  body = Get("/index_de.html").body;
  EXPECT_NE(body.find("id=\"debug\" checked"), std::string::npos);
}

TEST_F(PagesTest, NoTemplatesYetGivesEmptyPages) {
  // Without templates, doIndex still answers 200 but leaves the body empty.
  state_.pageTemplates.Set(nullptr);
  httplib::Response response = Get("/index_de.html");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "");
}

// The real server on a loopback address of its own: pages in several languages at once, each
// answered in the language it asked for.
TEST(PageServerTest, ServesOverTcpAndRefusesForeignHosts) {
  State state;
  auto templates = std::make_shared<TemplateSet>();
  ASSERT_TRUE(BuildPageTemplates(templates.get()).ok());
  state.pageTemplates.Set(templates);
  auto settings = std::make_shared<testing::MemoryData>();
  state.settings.Set(settings);
  PageServer server(kToken);
  AddPageRoutes(&server, &state);
  std::string url;
  ASSERT_TRUE(server.Start("127.0.12.1", &url, nullptr).ok());
  // The URL must name the given address and the port that port() reports.
  EXPECT_EQ(url, "http://127.0.12.1:" + std::to_string(server.port()));

  const std::pair<std::string, std::string> pages[] = {{"/index_de.html", "Sprache:"},
                                                       {"/index_da.html", "Sprog:"},
                                                       {"/setip_el.html", "Νέο ip:"},
                                                       {"/setip_ru.html", "Новый IP:"}};
  std::vector<std::thread> clients;
  // One counter per client thread. Each thread touches only its own element, and the joins come
  // before the counts are read.
  std::vector<int> ok(std::size(pages), 0);
  for (size_t i = 0; i < std::size(pages); ++i) {
    clients.emplace_back([&, i] {
      httplib::Client client("127.0.12.1", server.port());
      for (int n = 0; n < 5; ++n) {
        // Concurrent requests change the shared current language, yet each body must hold the text
        // of the language its own path asked for.
        auto result = client.Get(pages[i].first.c_str(), {{"X-ZK-Token", kToken}});
        if (result && result->status == 200 &&
            result->body.find(pages[i].second) != std::string::npos) {
          ++ok[i];
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  for (int count : ok) EXPECT_EQ(count, 5);

  httplib::Client client("127.0.12.1", server.port());
  auto refused =
      client.Get("/index_en.html", {{"Host", "rebound.example:80"}, {"X-ZK-Token", kToken}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  server.Stop();
  // Stop is called a second time on a stopped server; the test needs only that call to return.
  server.Stop();
}

}  // namespace
}  // namespace zk::updater
