// The parameter types that frames carry, each with its name and unit: the one table that the tools, the
// live view and the Python reader show them by (the reader keeps a copy that its tests check against
// `velunor-records --help`).
#pragma once

#include <string>
#include <vector>

struct CValueType {
    int m_iType;
    const char* pszName;     // one word, as --param accepts it
    const char* pszQuantity; // what it measures, for people
    const char* pszUnit;
};

// In column order.
const std::vector<CValueType>& ValueTypes();
// The type for a name or a type number ("speed", "1"); -1 when neither.
int ValueTypeByName(const std::string& strName);
// "speed (km/h)"; "type 9" for a type not in the table.
std::string ValueTypeLabel(int iType);
