// A failure raised inside an operation and caught at its boundary: a constant text, or a Winsock code.
#pragma once

class CFailure {
public:
    explicit CFailure(const char* pszText) : m_pszText(pszText), m_nCode(0) {}
    explicit CFailure(int nWinsockCode) : m_pszText(""), m_nCode(nWinsockCode) {}

    const char* Text() const { return m_pszText; }
    int Code() const { return m_nCode; }

private:
    const char* m_pszText;
    int m_nCode;
};
