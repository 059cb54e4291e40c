/*
 * Turns a settings SAFEARRAY into one line of journal text. EncodeSettings checks that the array
 * is two-dimensional with VARIANT cells and writes its size, then each cell row by row through
 * EncodeSettingsCell. EncodeSettingsCell writes each cell as its type name from VarTypeName, a
 * colon, and the escaped value.
 */
#include "tools/velo/VeloSettings.h"

#include "tools/velo/VeloText.h"

namespace velo {

// Any type without its own case falls through to its decimal number, including flagged types; for
// example, VT_ARRAY|VT_BSTR gives "8200".
std::string VarTypeName(VARTYPE type) {
    switch (type) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I2: return "I2";
    case VT_I4: return "I4";
    case VT_R4: return "R4";
    case VT_R8: return "R8";
    case VT_CY: return "CY";
    case VT_DATE: return "DATE";
    case VT_BSTR: return "BSTR";
    case VT_DISPATCH: return "DISPATCH";
    case VT_ERROR: return "ERROR";
    case VT_BOOL: return "BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return "UNKNOWN";
    case VT_DECIMAL: return "DECIMAL";
    case VT_I1: return "I1";
    case VT_UI1: return "UI1";
    case VT_UI2: return "UI2";
    case VT_UI4: return "UI4";
    case VT_I8: return "I8";
    case VT_UI8: return "UI8";
    case VT_INT: return "INT";
    case VT_UINT: return "UINT";
    default: return std::to_string(type);
    }
}

// EMPTY and NULL cells keep an empty value, giving "EMPTY:". A BOOL cell gives its raw
// VARIANT_BOOL, so true is "BOOL:-1".
std::string EncodeSettingsCell(const VARIANT& cell) {
    std::string value;
    if (V_VT(&cell) == VT_BSTR) {
        value = Utf8FromWide(WideFromBstr(V_BSTR(&cell)));
    } else if (V_VT(&cell) == VT_BOOL) {
        value = std::to_string(V_BOOL(&cell));
    } else if (V_VT(&cell) != VT_EMPTY && V_VT(&cell) != VT_NULL) {
        VARIANT text;
        VariantInit(&text);
        // The invariant locale keeps number text the same on every machine; for example, R8 2.5
        // gives "2.5". A cell that cannot become text shows as "?".
        if (SUCCEEDED(VariantChangeTypeEx(&text, const_cast<VARIANT*>(&cell), LOCALE_INVARIANT, 0, VT_BSTR)))
            value = Utf8FromWide(WideFromBstr(V_BSTR(&text)));
        else
            value.assign(1, '?');
        VariantClear(&text);
    }
    std::string out = VarTypeName(V_VT(&cell));
    out += ':';
    // The separators "," and ";" are escaped because EncodeSettings uses them between cells and
    // rows.
    out += JournalEscape(value, ",;");
    return out;
}

std::string EncodeSettings(SAFEARRAY* array) {
    if (array == nullptr) return "null";
    VARTYPE type = VT_EMPTY;
    // An array that does not tell its type shows as type VT_EMPTY.
    if (FAILED(SafeArrayGetVartype(array, &type))) type = VT_EMPTY;
    UINT dims = SafeArrayGetDim(array);
    if (type != VT_VARIANT || dims != 2) {
        std::string bad = "bad(vt=";
        bad += std::to_string(type);
        bad += ",dims=";
        bad += std::to_string(dims);
        bad += ')';
        return bad;
    }
    LONG rowLow = 0, rowHigh = -1, columnLow = 0, columnHigh = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &rowLow)) || FAILED(SafeArrayGetUBound(array, 1, &rowHigh)) ||
        FAILED(SafeArrayGetLBound(array, 2, &columnLow)) || FAILED(SafeArrayGetUBound(array, 2, &columnHigh)))
        return "bad(bounds)";
    // The size comes from the bounds; rows 0..1 and columns 1..3 give "2x3:".
    std::string out = std::to_string(rowHigh - rowLow + 1);
    out += 'x';
    out += std::to_string(columnHigh - columnLow + 1);
    out += ':';
    for (LONG row = rowLow; row <= rowHigh; ++row) {
        if (row != rowLow) out += ';';
        for (LONG column = columnLow; column <= columnHigh; ++column) {
            if (column != columnLow) out += ',';
            LONG index[2] = {row, column};
            VARIANT cell;
            VariantInit(&cell);
            // A cell that cannot be read still takes its place as "?:", so the row keeps its
            // column count.
            if (SUCCEEDED(SafeArrayGetElement(array, index, &cell))) out += EncodeSettingsCell(cell);
            else out += "?:";
            VariantClear(&cell);
        }
    }
    return out;
}

}  // namespace velo
