#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <utility>

#include "updater/rpc.h"
#include "updater/window.h"

namespace zk::updater {
namespace {

constexpr char kBridgeScript[] = R"js((function () {
  var q = new URLSearchParams(location.search);
  if (q.get('token')) sessionStorage.setItem('zktoken', q.get('token'));
  var token = sessionStorage.getItem('zktoken') || '';
  function post(path, body) {
    var x = new XMLHttpRequest();
    x.open('POST', path, false);
    x.setRequestHeader('X-ZK-Token', token);
    x.setRequestHeader('Content-Type', 'text/plain;charset=utf-8');
    x.send(body);
    return x.responseText;
  }
  // Scripts from the program as [sequence, script] pairs; each one runs once, whether it comes
  // with the reply to a command or over the event stream.
  var seen = {};
  function run(list) {
    list.forEach(function (s) {
      if (seen[s[0]]) return;
      seen[s[0]] = true;
      (0, eval)(s[1]);
    });
  }
  var invoke = function (text) {
    var r = post('/zk/rpc', String(text));
    if (r) run(JSON.parse(r));
  };
  try { window.external.invoke = invoke; } catch (e) {}
  if (!window.external || window.external.invoke !== invoke) window.external = {invoke: invoke};
  function el(tag, cls, parent, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    if (parent) parent.appendChild(e);
    return e;
  }
  function overlay(kind, title) {
    var o = el('div', 'zk-overlay', document.body);
    o.style.cssText = 'position:fixed;inset:0;background:rgba(0,0,0,.35);display:flex;' +
        'align-items:center;justify-content:center;z-index:1000';
    var b = el('div', 'zk-box zk-' + kind, o);
    b.setAttribute('role', 'dialog');
    b.style.cssText = 'background:#fff;min-width:260px;max-width:500px;max-height:320px;' +
        'overflow:auto;padding:10px 14px;border-radius:6px;font:14px sans-serif;' +
        'box-shadow:0 4px 18px rgba(0,0,0,.4)';
    el('div', 'zk-box-title', b, title).style.cssText = 'font-weight:bold;margin-bottom:8px';
    return {o: o, b: b};
  }
  window.zkBox = function (id, kind, title, text) {
    var d = overlay(kind, title);
    var t = el('div', 'zk-box-text', d.b, text);
    t.style.cssText = 'white-space:pre-wrap;margin-bottom:10px' + (kind === 'error' ? ';color:#a00' : '');
    var ok = el('button', 'zk-box-ok', d.b, 'OK');
    ok.onclick = function () { document.body.removeChild(d.o); post('/zk/closed?id=' + id, ''); };
    ok.focus();
  };
  window.zkAsk = function (id, title, text) {
    var d = overlay('question', title);
    var t = el('div', 'zk-box-text', d.b, text);
    t.style.cssText = 'white-space:pre-wrap;margin-bottom:10px';
    function answer(yes) { document.body.removeChild(d.o); post('/zk/closed?id=' + id, yes); }
    var yes = el('button', 'zk-box-yes', d.b, 'Yes');
    yes.style.marginRight = '8px';
    yes.onclick = function () { answer('yes'); };
    el('button', 'zk-box-no', d.b, 'No').onclick = function () { answer('no'); };
  };
  window.zkFolder = function (id, title, start) {
    var d = overlay('folder', title);
    var path = el('div', 'zk-folder-path', d.b, '');
    var list = el('ul', 'zk-folder-list', d.b);
    list.style.cssText = 'list-style:none;padding:0;margin:6px 0;max-height:180px;overflow:auto';
    var bar = el('div', '', d.b);
    var ok = el('button', 'zk-box-ok', bar, 'OK');
    ok.style.marginRight = '8px';
    var cancel = el('button', 'zk-box-cancel', bar, 'Cancel');
    var current = '';
    function show(dir) {
      var r = JSON.parse(post('/zk/dirs', dir));
      current = r.path;
      path.textContent = r.path;
      list.textContent = '';
      r.dirs.forEach(function (name) {
        var li = el('li', 'zk-folder-dir', list, name);
        li.style.cursor = 'pointer';
        li.onclick = function () { show(r.path + (r.path.endsWith(r.sep) ? '' : r.sep) + name); };
      });
      if (r.parent) {
        var up = el('li', 'zk-folder-dir', null, '..');
        up.style.cursor = 'pointer';
        up.onclick = function () { show(r.parent); };
        list.insertBefore(up, list.firstChild);
      }
    }
    function close(body) { document.body.removeChild(d.o); post('/zk/closed?id=' + id, body); }
    ok.onclick = function () { close('ok:' + current); };
    cancel.onclick = function () { close('cancel'); };
    show(start);
  };
  var events = new EventSource('/zk/events?token=' + encodeURIComponent(token));
  events.onmessage = function (e) { run(JSON.parse(e.data)); };
})();
)js";

// JSON for the folder chooser: the directory, its parent and its subdirectories, by name.
std::string ListDirs(const std::string& wanted) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = wanted.empty() ? fs::current_path(ec) : fs::path(wanted);
  dir = fs::weakly_canonical(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) dir = fs::current_path(ec).root_path();
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string out = "{\"path\":" + ScriptString(dir.string());
  std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  out += ",\"sep\":" + ScriptString(sep);
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    out += ",\"parent\":" + ScriptString(dir.parent_path().string());
  }
  out += ",\"dirs\":[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + ScriptString(names[i]);
  return out + "]}";
}

void Forbidden(httplib::Response& response) {
  response.status = 403;
  response.set_content("403 forbidden\n", "text/plain");
}

}  // namespace

std::string StartPage(const std::string& url) {
  return "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<title>ZK Boot "
         "loader</title>\n<script>location.replace(" +
         ScriptString(url) + ");</script>\n";
}

std::string NoBrowserText(const std::string& url) {
  return "No browser found. Open this address in a browser: " + url;
}

BridgeWindow::BridgeWindow(InvokeHandler handler) : handler_(std::move(handler)) {}

void BridgeWindow::AddRoutes(PageServer* server) {
  server_ = server;
  server->Handle("/zk/bridge.js", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(kBridgeScript, "text/javascript; charset=utf-8");
  });
  auto guarded = [this](void (BridgeWindow::*member)(const httplib::Request&, httplib::Response&)) {
    return [this, member](const httplib::Request& request, httplib::Response& response) {
      if (!Allowed(request)) return Forbidden(response);
      (this->*member)(request, response);
    };
  };
  server->Handle("/zk/rpc", guarded(&BridgeWindow::OnInvoke));
  server->Handle("/zk/events", guarded(&BridgeWindow::OnEvents));
  server->Handle("/zk/closed", guarded(&BridgeWindow::OnClosed));
  server->Handle("/zk/dirs", guarded(&BridgeWindow::OnDirs));
}

bool BridgeWindow::Allowed(const httplib::Request& request) const {
  httplib::Response refusal;
  if (server_ == nullptr || server_->Refuse(request, refusal)) return false;
  if (!request.has_header("Origin")) return true;
  // The same names as the Host check: the page may be open as localhost too.
  const std::string origin = request.get_header_value("Origin");
  const std::string scheme = "http://";
  return origin.rfind(scheme, 0) == 0 && server_->IsOwnHost(origin.substr(scheme.size()));
}

void BridgeWindow::OnInvoke(const httplib::Request& request, httplib::Response& response) {
  if (request.method != "POST") return Forbidden(response);
  auto done = std::make_shared<std::promise<void>>();
  auto from = std::make_shared<size_t>(0);
  std::future<void> finished = done->get_future();
  std::string text = request.body;
  Dispatch([this, text, done, from] {
    {
      std::lock_guard<std::mutex> lock(mu_);
      *from = scripts_.size();
    }
    handler_(text);
    done->set_value();
  });
  // The page's call returns when the handler has; a window that ends first lets it go.
  while (finished.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    std::lock_guard<std::mutex> lock(mu_);
    if (done_) return response.set_content("[]", "application/json");
  }
  std::lock_guard<std::mutex> lock(mu_);
  response.set_content(ScriptsFrom(*from), "application/json");
}

std::string BridgeWindow::ScriptsFrom(size_t from) const {
  std::string out = "[";
  for (size_t i = from; i < scripts_.size(); ++i) {
    out += (i > from ? ",[" : "[") + std::to_string(i) + "," + ScriptString(scripts_[i]) + "]";
  }
  return out + "]";
}

void BridgeWindow::OnEvents(const httplib::Request&, httplib::Response& response) {
  size_t cursor = 0;
  std::vector<size_t> replay;  // the boxes still open, shown again in this page
  {
    std::lock_guard<std::mutex> lock(mu_);
    cursor = scripts_.size();
    for (const auto& [id, seq] : open_) replay.push_back(seq);
  }
  response.set_header("Cache-Control", "no-store");
  response.set_chunked_content_provider(
      "text/event-stream",
      [this, cursor, replay = std::move(replay)](size_t, httplib::DataSink& sink) mutable {
        std::string chunk;
        {
          std::unique_lock<std::mutex> lock(mu_);
          if (replay.empty()) {
            cv_.wait_for(lock, std::chrono::seconds(1),
                         [&] { return done_ || scripts_.size() > cursor; });
          }
          if (done_) return false;
          std::string list = "[";
          for (size_t seq : replay) {
            list += (list.size() > 1 ? ",[" : "[") + std::to_string(seq) + "," +
                    ScriptString(scripts_[seq]) + "]";
          }
          replay.clear();
          for (; cursor < scripts_.size(); ++cursor) {
            list += (list.size() > 1 ? ",[" : "[") + std::to_string(cursor) + "," +
                    ScriptString(scripts_[cursor]) + "]";
          }
          if (list.size() > 1) chunk = "data: " + list + "]\n\n";
        }
        if (chunk.empty()) chunk = ":\n\n";
        return sink.write(chunk.data(), chunk.size());
      });
}

void BridgeWindow::OnClosed(const httplib::Request& request, httplib::Response& response) {
  if (request.method != "POST") return Forbidden(response);
  uint64_t id = std::strtoull(request.get_param_value("id").c_str(), nullptr, 10);
  Task closed;
  FolderHandler chosen;
  AnswerHandler answered;
  {
    std::lock_guard<std::mutex> lock(mu_);
    open_.erase(id);
    if (auto q = questions_.find(id); q != questions_.end()) {
      answered = std::move(q->second);
      questions_.erase(q);
    } else if (auto it = boxes_.find(id); it != boxes_.end()) {
      closed = std::move(it->second);
      boxes_.erase(it);
    } else if (auto f = folders_.find(id); f != folders_.end()) {
      chosen = std::move(f->second);
      folders_.erase(f);
    }
  }
  if (closed) Dispatch(std::move(closed));
  if (answered) {
    bool yes = request.body == "yes";
    Dispatch([answered, yes] { answered(yes); });
  }
  if (chosen && request.body.rfind("ok:", 0) == 0) {
    std::string path = request.body.substr(3);
    Dispatch([chosen, path] { chosen(path); });
  }
  response.set_content("", "text/plain");
}

void BridgeWindow::OnDirs(const httplib::Request& request, httplib::Response& response) {
  if (request.method != "POST") return Forbidden(response);
  response.set_content(ListDirs(request.body), "application/json");
}

void BridgeWindow::Run() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return done_ || !tasks_.empty(); });
      if (done_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void BridgeWindow::Eval(const std::string& script) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_.push_back(script);
  cv_.notify_all();
}

void BridgeWindow::Dispatch(Task task) {
  std::lock_guard<std::mutex> lock(mu_);
  tasks_.push_back(std::move(task));
  cv_.notify_all();
}

void BridgeWindow::Terminate() {
  std::lock_guard<std::mutex> lock(mu_);
  done_ = true;
  cv_.notify_all();
}

void BridgeWindow::ShowOpen(uint64_t id, const std::string& script) {
  std::lock_guard<std::mutex> lock(mu_);
  open_[id] = scripts_.size();
  scripts_.push_back(script);
  cv_.notify_all();
}

void BridgeWindow::ShowBox(const std::string& kind, const std::string& title,
                           const std::string& text, Task closed) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = next_box_++;
    boxes_[id] = closed ? std::move(closed) : Task([] {});
  }
  ShowOpen(id, "zkBox(" + std::to_string(id) + "," + ScriptString(kind) + "," +
                   ScriptString(title) + "," + ScriptString(text) + ")");
}

void BridgeWindow::ErrorBox(const std::string& text, Task closed) {
  ShowBox("error", "Error", text, std::move(closed));
}

void BridgeWindow::InfoBox(const std::string& title, const std::string& text, Task closed) {
  ShowBox("info", title, text, std::move(closed));
}

void BridgeWindow::ChooseFolder(const std::string& title, const std::string& start,
                                FolderHandler chosen) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = next_box_++;
    folders_[id] = std::move(chosen);
  }
  ShowOpen(id, "zkFolder(" + std::to_string(id) + "," + ScriptString(title) + "," +
                   ScriptString(start) + ")");
}

void BridgeWindow::AskYesNo(const std::string& title, const std::string& text,
                            AnswerHandler answered) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = next_box_++;
    questions_[id] = std::move(answered);
  }
  ShowOpen(id, "zkAsk(" + std::to_string(id) + "," + ScriptString(title) + "," +
                   ScriptString(text) + ")");
}

}  // namespace zk::updater
