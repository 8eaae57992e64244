#include "aescipher.h"

// --- stub, replaced by the cipher implementation ---
AesCipher::AesCipher(Aes level, Mode mode, Padding padding)
    : m_level(level), m_mode(mode), m_nk(4), m_keyLen(16), m_nr(10), m_padding(padding) {}
QByteArray AesCipher::Crypt(Aes, Mode, const QByteArray &, const QByteArray &, const QByteArray &, Padding) { return {}; }
QByteArray AesCipher::Decrypt(Aes, Mode, const QByteArray &, const QByteArray &, const QByteArray &, Padding) { return {}; }
QByteArray AesCipher::ExpandKey(Aes, Mode, const QByteArray &) { return {}; }
QByteArray AesCipher::RemovePadding(const QByteArray &data, Padding) { return data; }
QByteArray AesCipher::encode(const QByteArray &, const QByteArray &, const QByteArray &) { return {}; }
QByteArray AesCipher::decode(const QByteArray &, const QByteArray &, const QByteArray &) { return {}; }
QByteArray AesCipher::removePadding(const QByteArray &data) { return data; }
QByteArray AesCipher::expandKey(const QByteArray &) { return {}; }
QByteArray AesCipher::getPadding(int, int) { return {}; }
