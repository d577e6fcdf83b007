// The page's one style element: light and dark colours, the tables, and
// the narrow screen's layout, where each row of a files table becomes a
// small grid so that nothing scrolls sideways.
#include "outputs/html_style.h"

namespace lumbra {

const char* const page_style = R"css(
:root{color-scheme:light dark;--bg:#fbfaf6;--fg:#1f2328;--muted:#646b73;--line:#e4e1d8;--panel:#f2efe6;--accent:#0b5cad;--dir:#8a4600;--bar:#d8d3c4}
@media (prefers-color-scheme:dark){:root{--bg:#15171a;--fg:#e4e6e8;--muted:#9aa1a9;--line:#2c3036;--panel:#1d2024;--accent:#7fb4f0;--dir:#f2b266;--bar:#3a4048}}
*{box-sizing:border-box}
html{background:var(--bg);color:var(--fg);font:16px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;-webkit-text-size-adjust:100%}
body{margin:0 auto;max-width:72rem;padding:1rem}
a{color:var(--accent)}
header{border-bottom:2px solid var(--bar);padding-bottom:.75rem;margin-bottom:1rem}
h1{font-size:1.6rem;margin:0 0 .25rem;overflow-wrap:anywhere}
h2{font-size:1.2rem;margin:0;word-break:break-all}
.when,.window,.totals,.jump{margin:.15rem 0;color:var(--muted)}
.totals strong,.window strong{color:var(--fg)}
pre{font:.85rem/1.25 ui-monospace,"Cascadia Mono",Menlo,Consolas,monospace;background:var(--panel);border:1px solid var(--line);border-radius:6px;padding:.6rem .8rem;overflow-x:auto;margin:.5rem 0}
nav{margin:0 0 1.5rem;border-top:2px solid var(--bar);padding-top:.5rem}
table{border-collapse:collapse;width:100%;font-size:.92rem}
th{text-align:left;font-weight:600;color:var(--muted);border-bottom:2px solid var(--bar);padding:.35rem .5rem}
td{border-bottom:1px solid var(--line);padding:.3rem .5rem;vertical-align:top}
table.files{table-layout:fixed}
table.toc td:first-child{overflow-wrap:anywhere}
table.files th:first-child{width:34%}
table.files th.s{width:8rem}
table.files th.d{width:9rem}
td.s,th.s,td.c,th.c{text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}
td.d,th.d{white-space:nowrap;font-variant-numeric:tabular-nums}
td.n{font-family:ui-monospace,"Cascadia Mono",Menlo,Consolas,monospace;word-break:break-all}
tr.dir td.n,tr.dir td.s{color:var(--dir)}
tr.dir td.n a{color:var(--dir)}
tr.closed td,tr.closed td.n,tr.closed td.s{color:var(--muted)}
tr.closed td.t{font-style:italic}
td.t{overflow-wrap:anywhere}
td.t span{display:block}
tbody tr:hover{background:var(--panel)}
tfoot td{font-weight:600;border-bottom:0}
section{margin:0 0 2rem;scroll-margin-top:.5rem}
.area-head{display:flex;flex-wrap:wrap;align-items:baseline;justify-content:space-between;gap:.25rem 1rem;border-bottom:2px solid var(--bar);padding:.3rem 0;margin-bottom:.25rem}
.area-head a{font-size:.85rem}
footer{color:var(--muted);font-size:.85rem;border-top:1px solid var(--line);padding-top:.5rem}
@media (max-width:40rem){
body{padding:.6rem}
table.files thead{position:absolute;width:1px;height:1px;overflow:hidden;clip-path:inset(50%)}
table.files,table.files tbody,table.files tfoot{display:block}
table.files tr{display:grid;grid-template-columns:minmax(0,1fr) auto;gap:0 .75rem;padding:.4rem 0;border-bottom:1px solid var(--line)}
table.files td{border:0;padding:0}
table.files td.n{grid-column:1/-1;font-weight:600}
table.files td.s{grid-row:2;grid-column:2}
table.files td.d{grid-row:2;grid-column:1;color:var(--muted)}
table.files td.t{grid-column:1/-1}
table.files td.t:empty{display:none}
table.toc th.d,table.toc td.d{display:none}
}
)css";

}  // namespace lumbra
