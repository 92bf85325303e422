/*
 * Opens a loopback TCP connection, sends one GET for /events, and then either drains the reply on
 * a thread of its own or leaves it unread. The constructor blocks through connect and write, and
 * throws if either fails. The destructor ends the reading.
 */
#include "bench/web/BenchPage.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <string>
#include <thread>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class CBenchPage::CImpl {
public:
    CImpl(unsigned short wPort, bool bReads) : m_socket(m_io), m_bStop(false) {
        m_socket.open(tcp::v4());
        if (!bReads) {
            // Set before connect, since the window offered to the server depends on it; a small
            // one fills soon when nobody reads.
            m_socket.set_option(asio::socket_base::receive_buffer_size(4096));
        }
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), wPort));
        const std::string strRequest =
            "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(wPort) + "\r\n\r\n";
        asio::write(m_socket, asio::buffer(strRequest));
        if (bReads) {
            m_thread = std::thread([this] {
                char abyBuffer[65536];
                boost::system::error_code ec;
                while (!m_bStop && !ec) {
                    m_socket.read_some(asio::buffer(abyBuffer), ec);
                }
            });
        }
    }
    ~CImpl() {
        m_bStop = true;
        boost::system::error_code ec;
        // Wakes a read_some still blocked in the thread; the flag alone could not, and join would
        // wait.
        m_socket.shutdown(tcp::socket::shutdown_both, ec);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    // Declared before the socket, which uses it until destroyed.
    asio::io_context m_io;
    tcp::socket m_socket;
    std::atomic<bool> m_bStop;
    std::thread m_thread;
};

CBenchPage::CBenchPage(unsigned short wPort, bool bReads) : m_pImpl(std::make_unique<CImpl>(wPort, bReads)) {}

CBenchPage::~CBenchPage() = default;
