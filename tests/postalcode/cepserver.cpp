#include "cepserver.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

CepTestServer::CepTestServer()
{
    m_thread.reset(QThread::create([this] { serve(); }));
    m_thread->start();
    m_ready.acquire();
}

CepTestServer::~CepTestServer()
{
    m_stop = true;
    m_thread->wait();
}

QString CepTestServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void CepTestServer::setAnswer(const QByteArray &body, int delayMs)
{
    QMutexLocker lock(&m_mutex);
    m_body = body;
    m_delayMs = delayMs;
}

QStringList CepTestServer::paths() const
{
    QMutexLocker lock(&m_mutex);
    return m_paths;
}

void CepTestServer::reset()
{
    QMutexLocker lock(&m_mutex);
    m_paths.clear();
    m_requests = 0;
}

QByteArray CepTestServer::xmlAnswer(const QString &uf, const QString &localidade, const QString &bairro,
                                    const QString &logradouro, const QString &cep)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlcep>\n  <cep>%1</cep>\n"
                          "  <logradouro>%2</logradouro>\n  <complemento></complemento>\n  <unidade></unidade>\n"
                          "  <bairro>%3</bairro>\n  <localidade>%4</localidade>\n  <uf>%5</uf>\n"
                          "  <estado></estado>\n  <regiao></regiao>\n  <ibge></ibge>\n  <gia></gia>\n"
                          "  <ddd></ddd>\n  <siafi></siafi>\n</xmlcep>")
        .arg(cep, logradouro, bairro, localidade, uf)
        .toUtf8();
}

void CepTestServer::serve()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    m_port = server.serverPort();
    m_ready.release();

    while (!m_stop) {
        if (!server.waitForNewConnection(20))
            continue;
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            QByteArray request;
            const QDeadlineTimer readDeadline(2000);
            while (!request.contains("\r\n\r\n") && !readDeadline.hasExpired() && socket->waitForReadyRead(100))
                request += socket->readAll();
            request += socket->readAll();

            QByteArray body;
            int delayMs = 0;
            {
                QMutexLocker lock(&m_mutex);
                m_paths << QString::fromLatin1(request.split('\n').value(0).split(' ').value(1));
                ++m_requests;
                body = m_body;
                delayMs = m_delayMs;
            }
            const QDeadlineTimer delay(delayMs);
            while (!m_stop && !delay.hasExpired())
                QThread::msleep(qMin<qint64>(5, qMax<qint64>(1, delay.remainingTime())));

            if (socket->state() == QAbstractSocket::ConnectedState) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/xml; charset=utf-8\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                socket->waitForBytesWritten(1000);
                socket->disconnectFromHost();
                if (socket->state() != QAbstractSocket::UnconnectedState)
                    socket->waitForDisconnected(1000);
            }
            delete socket;
        }
    }
}
