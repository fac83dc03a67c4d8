// The centred page columns of the install wizard (welcome, progress, done):
// cells stacked with a fixed spacing, centred as a group in the page, inside
// a frame that never grows past the fixed-size window.
.pragma library

function total(lengths) {
    return lengths.reduce((sum, length) => sum + length, 0);
}

// A cell of one height.
function fixed(height) {
    return {preferred: height, minimum: height, line: 0};
}

// A cell holding a wrapped text: its preferred height, and lines of
// `lineHeight` it may give up down to one (plus `extra`, the cell's own
// padding, in every case).
function text(preferred, lineHeight, extra) {
    return {preferred: preferred + extra, minimum: Math.min(preferred, lineHeight) + extra, line: lineHeight};
}

// Takes `missing` off the cells one line at a time, always from the cell
// with the most lines above its minimum (the later one on a tie), never below
// a cell's minimum; cells of one height give nothing.
function dropLines(cells, missing) {
    const heights = cells.map(cell => cell.preferred);
    const minimum = cells.map(cell => cell.minimum);
    const line = cells.map(cell => cell.line);
    while (missing > 0) {
        let from = -1;
        let most = 0;
        for (let i = 0; i < heights.length; ++i) {
            if (line[i] <= 0 || heights[i] <= minimum[i])
                continue;
            const lines = (heights[i] - minimum[i]) / line[i];
            if (lines >= most) {
                most = lines;
                from = i;
            }
        }
        if (from < 0)
            break;
        const shorter = Math.max(minimum[from], heights[from] - line[from]);
        missing -= heights[from] - shorter;
        heights[from] = shorter;
    }
    return heights;
}

// The cells' heights and the group's top in a page `length` high. A group
// that fits with `padding` at both ends keeps its preferred heights and sits
// in the middle between the paddings. One that does not first uses the
// paddings, down to `least` at both ends, then its texts give up lines
// towards their minimums; it stays centred and starts no higher than `least`.
// Answers the heights and the tops of the cells.
function layout(length, padding, least, spacing, cells) {
    const gaps = spacing * Math.max(0, cells.length - 1);
    let heights = cells.map(cell => cell.preferred);
    let group = total(heights) + gaps;
    let top = padding + (length - 2 * padding - group) / 2;
    if (group + 2 * padding > length) {
        const missing = group + 2 * least - length;
        if (missing > 0) {
            heights = dropLines(cells, missing);
            group = total(heights) + gaps;
        }
        top = Math.max(least, (length - group) / 2);
    }
    const tops = [];
    let y = top;
    for (const height of heights) {
        tops.push(y);
        y += height + spacing;
    }
    return {heights: heights, tops: tops};
}

// The least page height that holds the group with every cell at its minimum.
function minimumLength(least, spacing, cells) {
    return total(cells.map(cell => cell.minimum)) + spacing * Math.max(0, cells.length - 1) + 2 * least;
}
