// The live view: reads the tool's event stream and draws what it says. Nothing here changes the run.
'use strict';

const kWindowMs = 60000; // what a chart shows, in the module's milliseconds
// Rates over about the last two seconds: one frame more or less in the window moves a rate by half a unit.
const kRateWindowS = 2.0;
// Updates come ten times a second: a second without one means the tool is gone or stuck.
const kSilenceMs = 1000;
// A pause longer than this many of a type's usual intervals between values is drawn as a gap.
const kGapIntervals = 4;
// A chart's line joins values closer than its shortest gap, less this much: a pause is never drawn joined.
const kGapMarginS = 0.001;

const view = {
  paused: false,
  updates: 0, // updates received, for people and tests alike
  types: new Map(), // parameter type -> {samples, chart, latest}
  rates: [], // [{seconds, records, frames, updates}]
  baseTick: null, // the first tick seen: chart times count from it
  state: 'connecting', // 'live', 'ended' (the tool said so) or 'lost' (it went silent)
  lastUpdateAt: 0, // Date.now() of the last update
  source: null,
  names: new Map(), // parameter type -> {name, quantity, unit}, as the tool defines them
  newestX: null, // the newest value's time on the charts' axis
  offsetS: null, // chart time minus the run's seconds, from the freshest values seen
  unhealthy: [], // [{index, from, to}] in chart time; to is null while it lasts
  wallClock: false, // the time axis in wall-clock time rather than seconds before the newest value
  runStartMs: null, // Date.now() when the run began, as the latest update tells it
  cursorX: null, // the cursor's time on the charts' axis, null when there is none
};
window.velunorView = view;

const $ = (id) => document.getElementById(id);

function setText(id, text) {
  const element = $(id);
  if (element.textContent !== text) element.textContent = text;
}

// The double with these bits (16 hex digits, most significant first).
function doubleOfBits(hex) {
  const data = new DataView(new ArrayBuffer(8));
  data.setUint32(0, parseInt(hex.slice(0, 8), 16));
  data.setUint32(4, parseInt(hex.slice(8, 16), 16));
  return data.getFloat64(0);
}

// NaN and the infinities by their names; a finite value in its shortest form that reads back the same.
function valueText(value) {
  if (Number.isNaN(value)) return 'NaN';
  if (value === Infinity) return '+Infinity';
  if (value === -Infinity) return '-Infinity';
  if (Object.is(value, -0)) return '-0'; // String() would drop the sign
  return String(value);
}

function formatDuration(seconds) {
  const s = Math.floor(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const pad = (n) => String(n).padStart(2, '0');
  return (h > 0 ? h + ':' + pad(m) : String(m)) + ':' + pad(s % 60) + '.' + String(Math.floor((seconds - s) * 10));
}

function secondsOfTick(tick) {
  if (view.baseTick === null) view.baseTick = tick;
  return ((tick - view.baseTick) >>> 0) / 1000; // ticks wrap at 2^32 ms, as the module's do
}

function makeChart(type) {
  const box = document.createElement('div');
  box.className = 'chart';
  box.id = 'chart-' + type;
  const title = document.createElement('div');
  const known = view.names.get(type);
  const quantity = known ? known.quantity : 'type ' + type;
  const unit = known ? known.unit : '';
  title.innerHTML = '<b class="name"></b> <span class="unit muted"></span> <span class="latest"></span>' +
    '<div class="stats muted"></div><div class="cursor"></div>';
  title.querySelector('.name').textContent = quantity;
  title.querySelector('.unit').textContent = unit ? '(' + unit + ')' : '(unit not known)';
  // A click on the title keeps the chart large, across the page; another makes it small again.
  title.className = 'title';
  title.title = 'click to make this chart large (or small again)';
  title.addEventListener('click', () => {
    box.classList.toggle('large');
    entry.chart.resize();
  });
  box.dataset.quantity = quantity;
  box.dataset.unit = unit;
  // Chart.js sizes the canvas to its parent: a parent of fixed height keeps it from growing.
  const plot = document.createElement('div');
  plot.className = 'plot';
  const canvas = document.createElement('canvas');
  plot.append(canvas);
  box.append(title, plot);
  // In type order, as people look for them.
  const others = Array.from($('charts').children);
  const after = others.find((other) => Number(other.id.slice(6)) > type);
  $('charts').insertBefore(box, after || null);
  const entry = { samples: [], chart: null, latest: title.querySelector('.latest'), newest: 0,
                  stats: title.querySelector('.stats'), cursor: title.querySelector('.cursor'),
                  interval: null, gaps: [], sums: [] };
  // The cursor follows the pointer over any chart and stays where it was left.
  canvas.addEventListener('mousemove', (event) => {
    const area = entry.chart.chartArea;
    const px = event.clientX - canvas.getBoundingClientRect().left;
    if (area && px >= area.left && px <= area.right) setCursor(entry.chart.scales.x.getValueForPixel(px));
  });
  canvas.addEventListener('dblclick', () => setCursor(null));
  entry.chart = new Chart(canvas, {
    type: 'line',
    data: {
      datasets: [
        // spanGaps, as a number, is the longest pause still joined by a line (drawCharts sets it).
        { label: 'value', data: [], borderColor: '#2563eb', borderWidth: 1.2, pointRadius: 0, pointHitRadius: 4,
          spanGaps: 1 },
        // Not finite: drawn at the top (+Infinity), the bottom (-Infinity) or the middle (NaN) of the axis.
        { label: 'not finite', type: 'scatter', data: [], borderColor: '#dc2626', backgroundColor: '#dc2626',
          pointStyle: 'crossRot', pointRadius: 5, pointHitRadius: 6 },
      ],
    },
    plugins: [unhealthyBands, cursorLine],
    options: {
      animation: false,
      parsing: false,
      normalized: true,
      responsive: true,
      maintainAspectRatio: false,
      interaction: { mode: 'nearest', intersect: false },
      scales: {
        // Seconds before the newest value, in the module's ticks.
        x: { type: 'linear', title: { display: true, text: 's before the newest value' },
             ticks: { stepSize: 10, callback: (value) => axisText(value, entry) } },
        y: { type: 'linear', title: { display: unit !== '', text: unit } },
      },
      plugins: {
        unhealthy: {},
        legend: { display: false },
        decimation: { enabled: true, algorithm: 'min-max' },
        tooltip: {
          callbacks: {
            label: (context) => {
              const point = context.raw;
              return valueText(point.value) + '  bits ' + point.bits + '  tick ' + point.tick;
            },
          },
        },
      },
    },
  });
  view.types.set(type, entry);
  return entry;
}

// A chart time as the axis shows it: seconds before the newest value, or the wall-clock time.
function axisText(x, entry) {
  if (view.wallClock && view.offsetS !== null && view.runStartMs !== null) {
    return clockText(view.runStartMs + (x - view.offsetS) * 1000);
  }
  return String(Math.round(x - entry.newest));
}

// The stretches where a sensor was unhealthy, shaded behind the values.
const unhealthyBands = {
  id: 'unhealthy',
  beforeDatasetsDraw(chart) {
    const { ctx, chartArea, scales } = chart;
    ctx.save();
    ctx.fillStyle = 'rgba(220, 38, 38, 0.13)';
    for (const stretch of view.unhealthy) {
      const to = stretch.to === null ? scales.x.max : stretch.to;
      const left = Math.max(scales.x.getPixelForValue(stretch.from), chartArea.left);
      const right = Math.min(scales.x.getPixelForValue(to), chartArea.right);
      if (right > left) ctx.fillRect(left, chartArea.top, right - left, chartArea.bottom - chartArea.top);
    }
    ctx.restore();
  },
};

// The cursor: one dashed line at the same time on every chart.
const cursorLine = {
  id: 'cursorLine',
  afterDatasetsDraw(chart) {
    if (view.cursorX === null) return;
    const { ctx, chartArea, scales } = chart;
    const px = scales.x.getPixelForValue(view.cursorX);
    if (px < chartArea.left || px > chartArea.right) return;
    ctx.save();
    ctx.strokeStyle = '#111827';
    ctx.setLineDash([4, 3]);
    ctx.beginPath();
    ctx.moveTo(px, chartArea.top);
    ctx.lineTo(px, chartArea.bottom);
    ctx.stroke();
    ctx.restore();
  },
};

// A chart's value at time x: its nearest sample, as it came. None inside a gap, where the nearest value
// belongs to before or after the pause, nor beyond the chart's values by more than a gap's length. Between
// two values with no gap the nearest is read, however thin the view kept them.
function valueAt(entry, x) {
  const samples = entry.samples;
  if (samples.length === 0 || entry.gaps.some((g) => g.from < x && x < g.to)) return null;
  const reach = kGapIntervals * (entry.interval || 0.01);
  if (x < samples[0].x - reach || x > samples[samples.length - 1].x + reach) return null;
  let low = 0;
  let high = samples.length - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (samples[middle].x < x) low = middle + 1; else high = middle;
  }
  let nearest = samples[low];
  if (low > 0 && Math.abs(x - samples[low - 1].x) <= Math.abs(nearest.x - x)) nearest = samples[low - 1];
  return nearest;
}

function tickOfX(x) {
  return (view.baseTick + Math.round(x * 1000)) >>> 0;
}

// Each chart's reading at the cursor, with the cursor's time as the axis tells it.
function showCursor() {
  for (const entry of view.types.values()) {
    const element = entry.cursor;
    if (view.cursorX === null) {
      element.textContent = '';
      delete element.dataset.at;
      continue;
    }
    const point = valueAt(entry, view.cursorX);
    const when = view.offsetS !== null && view.runStartMs !== null
      ? new Date(view.runStartMs + (view.cursorX - view.offsetS) * 1000).toLocaleTimeString('en-GB') + ', ' : '';
    const text = 'cursor ' + when + (entry.newest - view.cursorX).toFixed(1) + ' s before the newest: ' +
      (point ? valueText(point.value) + '  (bits ' + point.bits + ', tick ' + point.tick + ')'
        : 'no value (a gap in the values)');
    if (element.textContent !== text) element.textContent = text;
    element.dataset.at = String(tickOfX(view.cursorX));
    element.dataset.tick = point ? String(point.tick) : '';
    element.dataset.bits = point ? point.bits : '';
  }
}

function setCursor(x) {
  view.cursorX = x;
  showCursor();
  for (const entry of view.types.values()) entry.chart.draw();
}

// When the first finite value of the view's interval that holds x came: the view keeps a few values of
// each interval, its last among them, so the run's values between two kept ones start there.
function firstOfInterval(entry, x) {
  const sums = entry.sums;
  let low = 0;
  let high = sums.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (sums[middle].x <= x) low = middle + 1; else high = middle;
  }
  return low > 0 ? sums[low - 1].x : null;
}

// Notes a pause of several of a type's usual intervals as a gap. The values kept of one interval of the
// view lie up to that interval apart with the run's values dense between them, so a kept value's spacing
// says nothing of a pause: the run's own pause is from the last value kept of one interval (an
// interval's last value is always kept) to the first value of the next.
function noteGap(entry, point) {
  const previous = entry.samples[entry.samples.length - 1];
  const first = firstOfInterval(entry, point.x);
  if (!previous || entry.interval === null || first === null || first <= previous.x) return;
  if (first - previous.x > kGapIntervals * entry.interval) {
    entry.gaps.push({ from: previous.x, to: point.x, fromTick: previous.tick, toTick: point.tick });
  }
}

// Learns a type's usual interval between the run's values from the sums' counts: an interval's values
// are spread from its first one to the next interval's. A step is bounded so that a pause, which makes
// one sum's spread long, moves the estimate a little only.
function noteSum(entry, sum) {
  const previous = entry.sums[entry.sums.length - 1];
  entry.sums.push(sum);
  if (!previous || sum.x <= previous.x) return;
  const spacing = (sum.x - previous.x) / previous.count;
  if (entry.interval === null) {
    entry.interval = spacing;
    return;
  }
  const bounded = Math.min(Math.max(spacing, entry.interval / 2), entry.interval * 2);
  entry.interval += (bounded - entry.interval) * 0.05;
}

function addSamples(samples, sums) {
  // The sums first: they tell where each interval's values began.
  for (const [type, tick, count, bits] of sums || []) {
    const entry = view.types.get(type) || makeChart(type);
    noteSum(entry, { x: secondsOfTick(tick), tick, count, sum: doubleOfBits(bits) });
  }
  for (const [type, tick, bits] of samples) {
    const entry = view.types.get(type) || makeChart(type);
    const value = doubleOfBits(bits);
    const point = { x: secondsOfTick(tick), y: value, value, bits, tick };
    noteGap(entry, point);
    entry.samples.push(point);
    if (view.newestX === null || point.x > view.newestX) view.newestX = point.x;
  }
  for (const [type, entry] of view.types) {
    const samples = entry.samples;
    if (samples.length === 0) continue;
    const newest = samples[samples.length - 1];
    const from = newest.x - kWindowMs / 1000;
    let first = 0;
    while (first < samples.length && samples[first].x < from) first++;
    if (first > 0) samples.splice(0, first);
    while (entry.gaps.length > 0 && entry.gaps[0].to < from) entry.gaps.shift();
    let firstSum = 0;
    while (firstSum < entry.sums.length && entry.sums[firstSum].x < from) firstSum++;
    if (firstSum > 0) entry.sums.splice(0, firstSum);
    const latest = entry.latest;
    latest.textContent = valueText(newest.value) + '  (bits ' + newest.bits + ', tick ' + newest.tick + ')';
    latest.dataset.type = String(type);
    latest.dataset.tick = String(newest.tick);
    latest.dataset.bits = newest.bits;
  }
}

// Digits the mean is shown with: it is a sum of doubles divided, not a value the run carried.
const kMeanDigits = 6;

// The smallest and the largest finite value in the window, with their bits: the view keeps both of every
// tenth of a second, so they are the run's own. The mean is that of every finite value of the tenths of a
// second that began in the window, from their sums.
function showStats(entry, finite) {
  let lowest = null;
  let highest = null;
  for (const p of finite) {
    if (lowest === null || p.value < lowest.value) lowest = p;
    if (highest === null || p.value > highest.value) highest = p;
  }
  let count = 0;
  let sum = 0;
  for (const s of entry.sums) {
    count += s.count;
    sum += s.sum;
  }
  const mean = count > 0 ? sum / count : null;
  const stats = entry.stats;
  const text = lowest === null ? 'no finite value in the window'
    : 'min ' + valueText(lowest.value) + '  max ' + valueText(highest.value) +
      (mean === null ? '' : '  mean ' + meanText(mean) + ' of ' + count.toLocaleString('en') + ' values') +
      '  over the last 60 s';
  if (stats.textContent !== text) stats.textContent = text;
  stats.title = 'min and max exact; the mean rounded to ' + kMeanDigits + ' significant digits';
  stats.dataset.min = lowest ? lowest.bits : '';
  stats.dataset.max = highest ? highest.bits : '';
  stats.dataset.newest = entry.samples.length ? String(entry.samples[entry.samples.length - 1].tick) : '';
  stats.dataset.mean = mean === null ? '' : String(mean);
  stats.dataset.count = String(count);
  stats.dataset.meanFrom = entry.sums.length ? String(entry.sums[0].tick) : '';
}

function meanText(mean) {
  return Number.isFinite(mean) ? String(Number(mean.toPrecision(kMeanDigits))) : valueText(mean);
}

function drawCharts() {
  for (const entry of view.types.values()) {
    const finite = entry.samples.filter((p) => Number.isFinite(p.value));
    showStats(entry, finite);
    let low = Math.min(...finite.map((p) => p.value));
    let high = Math.max(...finite.map((p) => p.value));
    if (!Number.isFinite(low)) { low = -1; high = 1; }
    if (low === high) { low -= 1; high += 1; }
    const notFinite = entry.samples.filter((p) => !Number.isFinite(p.value)).map((p) => ({
      ...p, y: Number.isNaN(p.value) ? (low + high) / 2 : (p.value > 0 ? high : low),
    }));
    entry.chart.data.datasets[0].data = finite;
    // Not below two pixels' worth of time: the decimation keeps several values per pixel.
    const width = entry.chart.chartArea ? entry.chart.chartArea.right - entry.chart.chartArea.left : 400;
    const shortestGap = Math.min(...entry.gaps.map((g) => g.to - g.from));
    entry.chart.data.datasets[0].spanGaps = Number.isFinite(shortestGap)
      ? Math.max(shortestGap - kGapMarginS, 2 * (kWindowMs / 1000) / Math.max(width, 1)) : true;
    entry.chart.data.datasets[1].data = notFinite;
    const newest = entry.samples.length ? entry.samples[entry.samples.length - 1].x : 0;
    entry.newest = newest;
    entry.chart.options.scales.x.min = newest - kWindowMs / 1000;
    entry.chart.options.scales.x.max = newest;
    entry.chart.update('none');
  }
  showCursor();
}

function rate(field) {
  const rates = view.rates;
  if (rates.length < 2) return '–';
  const last = rates[rates.length - 1];
  let first = rates.length - 2;
  while (first > 0 && last.seconds - rates[first].seconds < kRateWindowS) first--;
  const span = last.seconds - rates[first].seconds;
  return span > 0 ? Math.round((last[field] - rates[first][field]) / span).toLocaleString('en') : '–';
}

function clockText(ms) {
  return new Date(ms).toLocaleTimeString('en-GB');
}

// Live, ended or lost: the badge, the line beside it, and whether the figures that count on the tool
// being there are shown (an ended or lost run shows no rate and greys its health).
function setState(state, text) {
  view.state = state;
  document.body.dataset.state = state;
  setText('connection', state === 'live' ? 'live' : (state === 'ended' ? 'ended' : (state === 'lost' ? 'lost' : 'connecting')));
  $('connection').className = 'badge ' + state;
  setText('run-state', text);
  if (state !== 'live') {
    for (const id of ['records-rate', 'frames-rate', 'updates-rate']) setText(id, '–');
  }
}

function showEnded(end) {
  const how = 'exit status ' + end.status + (end.reason ? ': ' + end.reason : '');
  setState('ended', 'the run ended at ' + clockText(view.lastUpdateAt) + ', ' + how);
  view.source.close(); // nothing will come: no reconnecting
}

function showLost() {
  if (view.state !== 'live') return;
  setState('lost', 'lost contact at ' + clockText(view.lastUpdateAt) + ' (trying to reconnect)');
}

// Health turns are in the run's seconds; the charts' axis is the module's ticks. The freshest values are
// at most an update old, so the largest difference seen ties the two closely enough for shading.
function noteHealth(update) {
  if (update.samples.length > 0 && view.newestX !== null) {
    const offset = view.newestX - update.seconds;
    if (view.offsetS === null || offset > view.offsetS) view.offsetS = offset;
  }
  if (view.offsetS === null) return;
  for (const sensor of update.sensors) {
    if (sensor.healthy === null) continue;
    const open = view.unhealthy.find((s) => s.index === sensor.index && s.to === null);
    const at = sensor.since + view.offsetS;
    if (!sensor.healthy && !open) view.unhealthy.push({ index: sensor.index, from: at, to: null });
    if (sensor.healthy && open) open.to = Math.max(at, open.from);
  }
  const from = (view.newestX || 0) - kWindowMs / 1000;
  view.unhealthy = view.unhealthy.filter((s) => s.to === null || s.to >= from);
}

// A page that has just connected shades what a page open all along did: the backfill's turns, placed by
// the newest value's age, which ties the values' ticks to the run's seconds also when they stopped.
function replayHealth(update) {
  if (update.newest_age === null || update.newest_age === undefined || view.newestX === null) return;
  view.offsetS = view.newestX - (update.seconds - update.newest_age);
  for (const turn of update.health_turns || []) {
    const open = view.unhealthy.find((s) => s.index === turn.index && s.to === null);
    const at = turn.since + view.offsetS;
    if (!turn.healthy && !open) view.unhealthy.push({ index: turn.index, from: at, to: null });
    if (turn.healthy && open) open.to = Math.max(at, open.from);
  }
}

function showStatus(update) {
  setText('duration', formatDuration(update.seconds));
  view.runStartMs = Date.now() - update.seconds * 1000;
  view.rates.push({ seconds: update.seconds, records: update.records, frames: update.valid_frames,
                    updates: update.parameter_updates });
  while (view.rates.length > 2 && update.seconds - view.rates[1].seconds > 2 * kRateWindowS) view.rates.shift();
  setText('records-rate', rate('records'));
  setText('frames-rate', rate('frames'));
  setText('updates-rate', rate('updates'));
  setText('records-total', update.records.toLocaleString('en') + ' in all');
  setText('frames-total', update.valid_frames.toLocaleString('en') + ' in all');
  setText('updates-total', update.parameter_updates.toLocaleString('en') + ' in all');

  const ready = update.ready;
  if (ready) {
    setText('ready-line', (ready.listening ? 'the module listens on UDP port ' : 'failed to listen on UDP port ') +
            ready.port + ', address ' + ready.address + ' (' + ready.settings + ')');
    $('ready-line').className = ready.listening ? '' : 'unhealthy';
  }

  const losses = update.losses;
  setText('missing', losses.missing.toLocaleString('en'));
  setText('kernel-drops', losses.kernel_drops === null ? 'not known on this system' : losses.kernel_drops.toLocaleString('en'));
  // The batch rule's share is known only for the run's own simulated vehicle, which sends no wrong-length frame.
  setText('batch-rule', losses.batch_rule === null ? 'cannot be told live (a wrong-length frame drops the batch being collected)'
    : losses.batch_rule.toLocaleString('en'));
  // A program sharing the port takes datagrams the module then never sees: name it as a cause.
  const sharedWith = update.sharers && update.sharers.others.length > 0;
  setText('never-received', (losses.never_received === null ? 'up to ' + losses.missing.toLocaleString('en')
    : losses.never_received.toLocaleString('en')) + (sharedWith ? ' (perhaps taken by a program sharing the port)' : ''));
  setText('parameter-drops', update.parameter_drops.toLocaleString('en'));
  setText('view-drops', update.view_drops.toLocaleString('en'));

  const sharers = update.sharers;
  if (sharers) {
    const others = sharers.others.map((s) => 'pid ' + s.pid + (s.name ? ' (' + s.name + ')' : ''));
    const own = sharers.own_socket ? '' : 'the module\'s own socket is NOT on the port. ';
    setText('sharers', own + (others.length === 0 ? 'none: the module has the port to itself'
      : others.join(', ') + ': the kernel hands each datagram to one of them'));
    $('sharers').className = others.length === 0 && sharers.own_socket ? '' : 'warn';
  }

  noteHealth(update);
  const rows = update.sensors.map((sensor) => {
    const health = sensor.healthy === null ? 'not asked' : (sensor.healthy ? 'healthy' : 'UNHEALTHY');
    const since = new Date(Date.now() - (update.seconds - sensor.since) * 1000);
    const when = sensor.healthy === null ? '' : 'since ' + since.toLocaleTimeString('en-GB') + ' (' + sensor.since.toFixed(1) + ' s into the run)';
    return '<tr data-index="' + sensor.index + '" data-healthy="' + sensor.healthy + '"><th>sensor ' + sensor.index +
      '</th><td class="' + (sensor.healthy === null ? 'muted' : (sensor.healthy ? 'healthy' : 'unhealthy')) + '">' + health +
      '</td><td class="muted">' + when + '</td><td>' + sensor.frames.toLocaleString('en') + ' frames, ' +
      sensor.missing.toLocaleString('en') + ' missing</td></tr>';
  });
  const html = rows.join('') || '<tr><td class="muted">no sensor started</td></tr>';
  if ($('health').innerHTML !== html) $('health').innerHTML = html;
}

function onUpdate(event) {
  const update = JSON.parse(event.data);
  for (const known of update.types || []) view.names.set(known.type, known);
  if (update.backfill) {
    // A fresh start after a reconnect: the last minute, as the tool kept it.
    for (const entry of view.types.values()) {
      entry.samples = []; entry.gaps = []; entry.interval = null; entry.sums = [];
    }
    view.unhealthy = [];
    view.rates = [];
    view.newestX = null;
    view.offsetS = null;
  }
  view.lastUpdateAt = Date.now();
  if (view.state !== 'live' && !update.end) setState('live', '');
  addSamples(update.samples, update.sums);
  if (update.backfill) replayHealth(update);
  showStatus(update);
  if (update.end) showEnded(update.end);
  if (!view.paused) drawCharts();
  view.updates++;
  document.body.dataset.updates = String(view.updates);
}

function connect() {
  view.source = new EventSource('/events');
  view.source.onmessage = onUpdate;
  view.source.onerror = showLost;
  // A tool that stops sending without closing the stream is lost as well.
  setInterval(() => { if (Date.now() - view.lastUpdateAt > kSilenceMs) showLost(); }, 250);
}

$('pause').addEventListener('click', () => {
  view.paused = !view.paused;
  setText('pause', view.paused ? 'Resume charts' : 'Pause charts');
  if (!view.paused) drawCharts();
});
document.addEventListener('keydown', (event) => { if (event.key === 'Escape') setCursor(null); });
$('axis').addEventListener('click', () => {
  view.wallClock = !view.wallClock;
  setText('axis', view.wallClock ? 'Time axis: s before the newest' : 'Time axis: wall clock');
  for (const entry of view.types.values()) {
    entry.chart.options.scales.x.title.text = view.wallClock ? 'wall-clock time' : 's before the newest value';
  }
  drawCharts();
});
connect();
