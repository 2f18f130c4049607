#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <chrono>

// A raw HTTP server on a loopback address, run by the test's own event loop. It records what
// each connection sends and answers every connection the same way.
class HttpTestServer : public QObject {
public:
    enum class Way {
        Answer, // sends the response, then closes the connection
        Silent, // reads the request and never answers
        Drip,   // sends the response one byte per dripInterval, over and over, never closing
        Flood,  // sends the response, then filler up to floodLength bytes as fast as taken
    };

    explicit HttpTestServer(Way way, QByteArray response = {},
                            const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0)
        : way_(way)
        , response_(std::move(response)) {
        server_.listen(address, port);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    bool isListening() const { return server_.isListening(); }
    QString errorString() const { return server_.errorString(); }
    QUrl url() const {
        return QUrl(QStringLiteral("http://%1:%2")
                        .arg(server_.serverAddress().toString())
                        .arg(server_.serverPort()));
    }

    // Closes the server: a connection to its port is refused from then on.
    void close() { server_.close(); }

    int connections = 0;
    // The head of the last request, up to its blank line, once it has come in whole.
    QByteArray request;
    qint64 bytesSent = 0;
    bool clientGone = false;
    std::chrono::milliseconds dripInterval{100};
    qint64 floodLength = 0;

private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            ++connections;
            socket->setParent(this);
            auto received = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::disconnected, this,
                             [this] { clientGone = true; });
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, received] {
                const bool whole = received->contains("\r\n\r\n");
                *received += socket->readAll();
                if (whole || !received->contains("\r\n\r\n"))
                    return;
                request = received->left(received->indexOf("\r\n\r\n") + 4);
                answer(socket);
            });
        }
    }

    void send(QTcpSocket* socket, const QByteArray& bytes) { bytesSent += socket->write(bytes); }

    void answer(QTcpSocket* socket) {
        switch (way_) {
        case Way::Answer:
            send(socket, response_);
            socket->disconnectFromHost();
            break;
        case Way::Silent:
            break;
        case Way::Drip: {
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [this, socket] {
                send(socket, response_.mid(bytesSent % response_.size(), 1));
            });
            timer->start(dripInterval);
            break;
        }
        case Way::Flood:
            send(socket, response_);
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket,
                             [this, socket] { flood(socket); });
            flood(socket);
            break;
        }
    }

    // Keeps about a megabyte on its way, no more, so the server's memory stays small too.
    void flood(QTcpSocket* socket) {
        constexpr qint64 pending = 1 << 20;
        while (bytesSent < floodLength && socket->bytesToWrite() < pending &&
               socket->state() == QAbstractSocket::ConnectedState)
            send(socket, QByteArray(qMin<qint64>(64 * 1024, floodLength - bytesSent), 'x'));
        if (bytesSent >= floodLength)
            socket->disconnectFromHost();
    }

    const Way way_;
    const QByteArray response_;
    QTcpServer server_;
};
