#include "support/Brennik.h"

CCritical::CCritical() = default;
CCritical::~CCritical() = default;

void CCritical::Enter() {
    m_mutex.lock();
}

void CCritical::Leave() {
    m_mutex.unlock();
}
