// ServeHub with real loopback sockets on 127.0.78.2: the serving thread runs Run, a publisher
// thread stands for the bus thread, the test thread is the clients.
#include "tools/zkctl/cmd_serve_hub.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/zkctl/socketcand.h"

namespace zk::ctl {
namespace {

constexpr const char* kIp = "127.0.78.2";

// The frame element with number `n` in its time stamp.
std::string NumberedFrame(uint32_t n) {
  CanFrame f;
  f.id = 0x316;
  f.length = 2;
  f.data = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  return socketcand::FormatFrame(f, n);
}

// A socketcand client by hand. Reads give up after 10 s (the test then fails instead of hanging).
class TestClient {
 public:
  // `receive_buffer` > 0: the socket's receive buffer, set before connecting.
  explicit TestClient(uint16_t port, int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    }
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, kIp, &a.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~TestClient() { Close(); }

  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void Send(const std::string& text) {
    ASSERT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }
  // The next element; "" when the connection ended or went quiet.
  std::string Element() {
    for (;;) {
      size_t start = buffer_.find('<');
      size_t end = start == std::string::npos ? start : buffer_.find('>', start);
      if (end != std::string::npos) {
        std::string e = buffer_.substr(start, end + 1 - start);
        buffer_.erase(0, end + 1);
        return e;
      }
      char chunk[4096];
      ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Opens the bus and enters raw mode.
  void OpenRaw() {
    ASSERT_EQ(Element(), "< hi >");
    Send("< open can0 >");
    ASSERT_EQ(Element(), "< ok >");
    Send("< rawmode >");
    ASSERT_EQ(Element(), "< ok >");
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

class ServeHubTest : public ::testing::Test {
 protected:
  void Start(ServeHub::Options options) {
    options.note = [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(notes_mu_);
      notes_.push_back(text);
      notes_cv_.notify_all();
    };
    hub_ = std::make_unique<ServeHub>(std::move(options));
    std::string error;
    ASSERT_TRUE(hub_->Listen(kIp, 0, &error)) << error;
    serving_ = std::thread([this] { hub_->Run([this] { return stop_.load(); }); });
  }
  void TearDown() override {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
  }
  // Waits up to 10 s for a note that contains `part`.
  std::string WaitForNote(const std::string& part) {
    std::unique_lock<std::mutex> lock(notes_mu_);
    std::string found;
    notes_cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const std::string& n : notes_) {
        if (n.find(part) != std::string::npos) found = n;
      }
      return !found.empty();
    });
    return found;
  }

  std::unique_ptr<ServeHub> hub_;
  std::atomic<bool> stop_{false};
  std::thread serving_;
  std::mutex notes_mu_;
  std::condition_variable notes_cv_;
  std::vector<std::string> notes_;
};

// Publishes frames 0 .. count-1 in batches from its own thread. With `paced`, each batch waits
// until the reader has seen the previous one (Seen), so that a client reading along never falls
// behind.
class Publisher {
 public:
  Publisher(ServeHub* hub, uint32_t count, uint32_t batch, bool paced) {
    thread_ = std::thread([this, hub, count, batch, paced] {
      for (uint32_t n = 0; n < count;) {
        std::vector<std::string> frames;
        for (uint32_t i = 0; i < batch && n < count; ++i) frames.push_back(NumberedFrame(n++));
        hub->Publish(frames);
        if (!paced) continue;
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return seen_ >= n || quit_; });
        if (quit_) return;
      }
    });
  }
  ~Publisher() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Seen(uint32_t n) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_ = n;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint32_t seen_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

TEST_F(ServeHubTest, EveryRawClientReceivesEveryFrameInOrder) {
  Start({});
  TestClient a(hub_->port()), b(hub_->port()), bcm(hub_->port());
  ASSERT_TRUE(a.connected() && b.connected() && bcm.connected());
  a.OpenRaw();
  b.OpenRaw();
  ASSERT_EQ(bcm.Element(), "< hi >");
  bcm.Send("< open can0 >");
  ASSERT_EQ(bcm.Element(), "< ok >");
  constexpr uint32_t kCount = 3000;
  {
    Publisher publisher(hub_.get(), kCount, 7, true);
    for (uint32_t n = 0; n < kCount; ++n) {
      ASSERT_EQ(a.Element(), NumberedFrame(n));
      ASSERT_EQ(b.Element(), NumberedFrame(n));
      publisher.Seen(n + 1);
    }
  }
  // The client outside raw mode received none of them: its next element answers its echo.
  bcm.Send("< echo >");
  EXPECT_EQ(bcm.Element(), "< echo >");
}

TEST_F(ServeHubTest, AClientThatStopsReadingLosesItsOldestFramesAndHoldsUpNobody) {
  ServeHub::Options options;
  options.queue_frames = 64;
  Start(options);
  TestClient stalled(hub_->port(), 2048), reader(hub_->port());
  ASSERT_TRUE(stalled.connected() && reader.connected());
  stalled.OpenRaw();  // and never reads again
  reader.OpenRaw();
  // Far more than the stalled client's socket buffers and queue hold.
  constexpr uint32_t kCount = 40000;
  {
    Publisher publisher(hub_.get(), kCount, 50, true);  // a batch fits the reader's queue
    for (uint32_t n = 0; n < kCount; ++n) {
      ASSERT_EQ(reader.Element(), NumberedFrame(n));
      if (n % 50 == 49) publisher.Seen(n + 1);
    }
  }
  stalled.Close();
  EXPECT_NE(WaitForNote("frame(s) dropped because it read too slowly"), "");
  // The reader is still served.
  reader.Send("< echo >");
  EXPECT_EQ(reader.Element(), "< echo >");
}

// Frames the socket cannot take at once wait in the queue and are written by the serving thread
// when the client reads again: whole, in order, none lost while the queue holds them.
TEST_F(ServeHubTest, AClientThatReadsLateReceivesEveryFrameWhole) {
  ServeHub::Options options;
  options.queue_frames = 100000;
  Start(options);
  TestClient late(hub_->port(), 2048);
  ASSERT_TRUE(late.connected());
  late.OpenRaw();
  // Once a frame arrived, raw mode's first moments are over and frames go to the socket at once
  // until it is full, then to the queue.
  hub_->Publish({NumberedFrame(0)});
  ASSERT_EQ(late.Element(), NumberedFrame(0));
  constexpr uint32_t kCount = 20000;
  { Publisher publisher(hub_.get(), kCount, 33, false); }  // all published before a read
  for (uint32_t n = 0; n < kCount; ++n) ASSERT_EQ(late.Element(), NumberedFrame(n));
}

TEST_F(ServeHubTest, SendsReachTheBusOnTheServingThreadAndAnswersReachTheirClient) {
  std::vector<ClientSend> taken;
  std::thread::id sends_thread;
  ServeHub* hub = nullptr;
  ServeHub::Options options;
  options.on_sends = [&] {
    sends_thread = std::this_thread::get_id();
    std::vector<ClientSend> more;
    hub->TakeSends(16, &more);
    for (const ClientSend& s : more) {
      taken.push_back(s);
      hub->Answer(s.client, socketcand::ErrorAnswer("taken"));
    }
  };
  Start(options);
  hub = hub_.get();
  TestClient a(hub_->port()), b(hub_->port());
  ASSERT_TRUE(a.connected() && b.connected());
  a.OpenRaw();
  b.OpenRaw();
  a.Send("< send 7DF 3 02 01 0C >");
  EXPECT_EQ(a.Element(), "< error taken >");
  b.Send("< send 12345678 0 >");
  EXPECT_EQ(b.Element(), "< error taken >");
  // Each answer reached only the client that sent.
  a.Send("< echo >");
  EXPECT_EQ(a.Element(), "< echo >");
  std::thread::id serving_id = serving_.get_id();
  stop_ = true;
  serving_.join();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_NE(taken[0].client, taken[1].client);
  EXPECT_EQ(taken[0].frame.id, 0x7DFu);
  EXPECT_FALSE(taken[0].frame.extended);
  EXPECT_EQ(taken[0].frame.length, 3);
  EXPECT_EQ(taken[1].frame.id, 0x12345678u);
  EXPECT_TRUE(taken[1].frame.extended);
  EXPECT_EQ(sends_thread, serving_id);
}

TEST_F(ServeHubTest, AnAnswerToAClientThatIsGoneIsDroppedAndStoppingClosesEveryClient) {
  Start({});
  TestClient a(hub_->port());
  ASSERT_TRUE(a.connected());
  a.OpenRaw();
  hub_->Answer(12345, "< error nobody >");
  hub_->Publish({NumberedFrame(1)});
  EXPECT_EQ(a.Element(), NumberedFrame(1));
  stop_ = true;
  serving_.join();
  EXPECT_EQ(a.Element(), "");  // closed by the server
}

}  // namespace
}  // namespace zk::ctl
