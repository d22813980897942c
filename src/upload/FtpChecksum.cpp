/*
 * Accumulates an upload's bytes into one running checksum chosen by the command name and compares
 * it with a server's reply. The constructor picks CRC-32 for "XCRC" and an OpenSSL digest for any
 * other name. Add feeds each block, Hex finalises once and caches the text, and Matches calls Hex
 * before comparing. A digest whose setup failed leaves no context, so Add ignores its data, Hex
 * stays empty and Matches answers false.
 */
#include "FtpChecksum.h"

#include <openssl/evp.h>
#include <zlib.h>

struct TFtpChecksum::Impl {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx{nullptr, EVP_MD_CTX_free};
    uLong crc = crc32(0L, Z_NULL, 0);
};

TFtpChecksum::TFtpChecksum(const QString &command) : d(std::make_unique<Impl>()), m_command(command) {
    if (m_command != QLatin1String("XCRC")) {
        d->ctx.reset(EVP_MD_CTX_new());
        // Any command other than XCRC and XSHA1 falls to MD5.
        const EVP_MD *md = m_command == QLatin1String("XSHA1") ? EVP_sha1() : EVP_md5();
        if (d->ctx && EVP_DigestInit_ex(d->ctx.get(), md, nullptr) != 1)
            d->ctx.reset();
    }
}

TFtpChecksum::~TFtpChecksum() = default;

void TFtpChecksum::Add(const char *data, qint64 size) {
    if (size <= 0)
        return;
    m_count += size;
    if (m_command == QLatin1String("XCRC")) {
        // crc32 takes at most 4 GiB at a time.
        while (size > 0) {
            // Blocks of at most 1 GiB fit crc32's uInt length: 3 GiB takes three calls.
            const uInt n = static_cast<uInt>(std::min<qint64>(size, 1 << 30));
            d->crc = crc32(d->crc, reinterpret_cast<const Bytef *>(data), n);
            data += n;
            size -= n;
        }
    } else if (d->ctx) {
        EVP_DigestUpdate(d->ctx.get(), data, static_cast<size_t>(size));
    }
}

QString TFtpChecksum::Hex() {
    // The digest can be finalised only once, so later calls return the cached text.
    if (!m_hex.isEmpty())
        return m_hex;
    if (m_command == QLatin1String("XCRC")) {
        // Zero-padded to eight digits: a CRC of 0x363A302 reads "0363A302".
        m_hex = QStringLiteral("%1").arg(static_cast<quint32>(d->crc), 8, 16, QLatin1Char('0')).toUpper();
    } else if (d->ctx) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(d->ctx.get(), digest, &len) == 1)
            m_hex = QString::fromLatin1(
                        QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(len)).toHex())
                        .toUpper();
    }
    return m_hex;
}

bool TFtpChecksum::Matches(const QString &remoteHex) {
    const QString local = Hex();
    if (local.isEmpty())
        return false;
    if (m_command == QLatin1String("XCRC")) {
        bool ok = false;
        const qulonglong remote = remoteHex.toULongLong(&ok, 16);
        return ok && remote == local.toULongLong(nullptr, 16);
    }
    return remoteHex.compare(local, Qt::CaseInsensitive) == 0;
}
