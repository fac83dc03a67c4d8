// The percentage texts of the windows.
.pragma library

// A percentage rounded to a whole number, halves away from zero, written
// without exponent or decimal point and followed by "%"; "0%" for a value
// that is not a number.
function percentText(percent) {
    if (!isFinite(percent))
        return "0%";
    let whole = percent < 0 ? -Math.round(-percent) : Math.round(percent);
    if (whole === 0)
        whole = 0;  // no "-0"
    return whole.toLocaleString(Qt.locale("C"), "f", 0) + "%";
}
