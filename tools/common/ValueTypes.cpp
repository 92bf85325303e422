/*
 * Keeps the parameter types in one table, built on the first call and shared from then on; the two
 * lookups search it in order and fall back to -1 or a numbered label.
 */
#include "tools/common/ValueTypes.h"

const std::vector<CValueType>& ValueTypes() {
    static const std::vector<CValueType> kTypes = {
        {0, "outside", "outside temperature", "°C"}, {1, "speed", "speed", "km/h"},
        {2, "odometer", "odometer", "km"},           {4, "rpm", "engine speed", "rpm"},
        {6, "coolant", "coolant temperature", "°C"}, {7, "heading", "heading", "degrees"},
    };
    return kTypes;
}

int ValueTypeByName(const std::string& strName) {
    for (const CValueType& type : ValueTypes()) {
        // Numbers are compared as text, so "4" finds rpm but "04" finds nothing.
        if (strName == type.pszName || strName == std::to_string(type.m_iType)) {
            return type.m_iType;
        }
    }
    return -1;
}

std::string ValueTypeLabel(int iType) {
    for (const CValueType& type : ValueTypes()) {
        if (type.m_iType == iType) {
            return std::string(type.pszQuantity) + " (" + type.pszUnit + ")";
        }
    }
    return "type " + std::to_string(iType);
}
