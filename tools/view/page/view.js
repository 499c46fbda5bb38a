// The Orrery live view: polls the server for the latest frame of the run and
// draws the bodies as points, coloured by role. Everything it loads comes
// from the server that served it; the token of the page's own address goes
// with every request.
(function () {
  "use strict";
  const token = new URLSearchParams(window.location.search).get("token") || "";
  const query = "token=" + encodeURIComponent(token);
  const HEADER_DOUBLES = 12;
  // attractor, collidable, test particle, locked
  const ROLE_COLOURS = [[255, 179, 71], [255, 95, 95], [128, 178, 255], [192, 192, 192]];
  const TRAIL_BODIES = 512;
  const TRAIL_LENGTH = 120;

  const element = (id) => document.getElementById(id);
  const container = element("scene");
  const renderer = new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setSize(window.innerWidth, window.innerHeight);
  renderer.setClearColor(0x05070d);
  container.appendChild(renderer.domElement);
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(50, window.innerWidth / window.innerHeight, 1e-4, 1e7);
  camera.position.set(0, -3, 2);
  camera.up.set(0, 0, 1);
  const controls = new THREE.OrbitControls(camera, renderer.domElement);
  controls.screenSpacePanning = true;

  // Every body: one geometry whose arrays are filled in place, grown only
  // when a frame holds more bodies than it has room for.
  const points = { capacity: 0, geometry: new THREE.BufferGeometry(), positions: null, colours: null, roles: null };
  const pointMaterial = new THREE.PointsMaterial({ size: 1, sizeAttenuation: false, vertexColors: THREE.VertexColors });
  const cloud = new THREE.Points(points.geometry, pointMaterial);
  cloud.frustumCulled = false;
  scene.add(cloud);
  // The bodies that are not test particles again, drawn larger.
  const large = { capacity: 0, geometry: new THREE.BufferGeometry(), positions: null, colours: null };
  const largeCloud = new THREE.Points(large.geometry,
    new THREE.PointsMaterial({ size: 7, sizeAttenuation: false, vertexColors: THREE.VertexColors }));
  largeCloud.frustumCulled = false;
  scene.add(largeCloud);
  // Trails: a ring of past positions for the first bodies, drawn as segments.
  const trail = { geometry: new THREE.BufferGeometry(), history: null, bodies: 0, filled: 0, head: 0, segments: null };
  const trailLines = new THREE.LineSegments(trail.geometry,
    new THREE.LineBasicMaterial({ color: 0x4c566a, transparent: true, opacity: 0.7 }));
  trailLines.frustumCulled = false;
  trailLines.visible = false;
  scene.add(trailLines);

  function ensure(set, count) {
    if (count <= set.capacity) return;
    set.capacity = Math.max(count, 2 * set.capacity);
    set.positions = new Float32Array(3 * set.capacity);
    // Colours as bytes: a quarter of the upload of floats.
    set.colours = new Uint8Array(3 * set.capacity);
    set.roles = new Uint8Array(set.capacity).fill(255);
    set.geometry.setAttribute("position", new THREE.BufferAttribute(set.positions, 3).setUsage(THREE.DynamicDrawUsage));
    set.geometry.setAttribute("color", new THREE.BufferAttribute(set.colours, 3, true));
  }

  // Positions come relative to an origin that the run takes in double: the
  // followed body, or the coordinates' own origin.
  const state = { sequence: 0, count: 0, time: 0, fitted: false, paused: false, follow: -1, centre: null,
                  finished: false, listed: "" };

  function fit(positions, count) {
    let radius = 0;
    for (let k = 0; k < count; ++k) {
      const x = positions[3 * k], y = positions[3 * k + 1], z = positions[3 * k + 2];
      radius = Math.max(radius, Math.sqrt(x * x + y * y + z * z));
    }
    if (!(radius > 0)) radius = 1;
    camera.position.set(0, -1.6 * radius, 1.6 * radius);
    controls.target.set(0, 0, 0);
    camera.near = radius * 1e-4;
    camera.far = radius * 1e3;
    camera.updateProjectionMatrix();
    controls.update();
  }

  function listFollowable(roles, count) {
    // Attractors, collidable and locked bodies, by their place in the frame.
    let listed = "";
    const options = [];
    for (let k = 0; k < count && options.length < 200; ++k) {
      if (roles[k] !== 2) { options.push(k); listed += k + ","; }
    }
    if (listed === state.listed) return;
    state.listed = listed;
    const select = element("follow");
    const chosen = select.value;
    while (select.options.length > 1) select.remove(1);
    for (const k of options) {
      const option = document.createElement("option");
      option.value = String(k);
      option.textContent = "body " + k;
      select.appendChild(option);
    }
    select.value = options.includes(Number(chosen)) ? chosen : "-1";
  }

  function updateTrails(positions, roles, count) {
    if (!element("trails").checked) { trailLines.visible = false; trail.filled = 0; return; }
    const bodies = Math.min(count, TRAIL_BODIES);
    if (trail.bodies !== bodies || trail.history === null) {
      trail.bodies = bodies;
      trail.history = new Float32Array(3 * bodies * TRAIL_LENGTH);
      trail.segments = new Float32Array(6 * bodies * (TRAIL_LENGTH - 1));
      trail.geometry.setAttribute("position", new THREE.BufferAttribute(trail.segments, 3));
      trail.filled = 0;
      trail.head = 0;
    }
    // The bodies that are not test particles first, then the others.
    const order = [];
    for (let k = 0; k < count && order.length < bodies; ++k) if (roles[k] !== 2) order.push(k);
    for (let k = 0; k < count && order.length < bodies; ++k) if (roles[k] === 2) order.push(k);
    const base = 3 * bodies * trail.head;
    for (let j = 0; j < bodies; ++j) {
      const k = order[j];
      trail.history[base + 3 * j] = positions[3 * k];
      trail.history[base + 3 * j + 1] = positions[3 * k + 1];
      trail.history[base + 3 * j + 2] = positions[3 * k + 2];
    }
    trail.head = (trail.head + 1) % TRAIL_LENGTH;
    trail.filled = Math.min(trail.filled + 1, TRAIL_LENGTH);
    let out = 0;
    for (let s = 0; s + 1 < trail.filled; ++s) {
      const a = 3 * bodies * ((trail.head - trail.filled + s + TRAIL_LENGTH) % TRAIL_LENGTH);
      const b = 3 * bodies * ((trail.head - trail.filled + s + 1 + TRAIL_LENGTH) % TRAIL_LENGTH);
      for (let j = 0; j < bodies; ++j) {
        for (let c = 0; c < 3; ++c) trail.segments[out + c] = trail.history[a + 3 * j + c];
        for (let c = 0; c < 3; ++c) trail.segments[out + 3 + c] = trail.history[b + 3 * j + c];
        out += 6;
      }
    }
    trail.geometry.attributes.position.needsUpdate = true;
    trail.geometry.setDrawRange(0, out / 3);
    trailLines.visible = true;
  }

  function show(buffer) {
    const header = new Float64Array(buffer, 0, HEADER_DOUBLES);
    const count = header[4];
    const positions = new Float32Array(buffer, 8 * HEADER_DOUBLES, 3 * count);
    const roles = new Uint8Array(buffer, 8 * HEADER_DOUBLES + 12 * count, count);
    state.sequence = header[0];
    state.time = header[1];
    state.count = count;
    state.finished = header[5] !== 0;
    moveOrigin(header[6], [header[7], header[8], header[9]]);
    ensure(points, count);
    points.positions.set(positions);
    let largeCount = 0;
    for (let k = 0; k < count; ++k) if (roles[k] !== 2) ++largeCount;
    ensure(large, Math.max(largeCount, 1));
    // Colours are written, and sent to the GPU, only where a role changed.
    let recoloured = false;
    let j = 0;
    for (let k = 0; k < count; ++k) {
      const colour = ROLE_COLOURS[roles[k]] || ROLE_COLOURS[2];
      if (points.roles[k] !== roles[k]) {
        points.roles[k] = roles[k];
        points.colours[3 * k] = colour[0];
        points.colours[3 * k + 1] = colour[1];
        points.colours[3 * k + 2] = colour[2];
        recoloured = true;
      }
      if (roles[k] !== 2) {
        for (let c = 0; c < 3; ++c) {
          large.positions[3 * j + c] = positions[3 * k + c];
          large.colours[3 * j + c] = colour[c];
        }
        ++j;
      }
    }
    points.geometry.attributes.position.needsUpdate = true;
    if (recoloured) points.geometry.attributes.color.needsUpdate = true;
    points.geometry.setDrawRange(0, count);
    pointMaterial.size = count > 30000 ? 1 : 2;  // a dense cloud reads better in single pixels
    large.geometry.attributes.position.needsUpdate = true;
    large.geometry.attributes.color.needsUpdate = true;
    large.geometry.setDrawRange(0, largeCount);
    if (!state.fitted && count > 0) { fit(positions, count); state.fitted = true; }
    listFollowable(roles, count);
    updateTrails(positions, roles, count);
    element("time").textContent = state.time.toPrecision(6);
    element("energy").textContent = header[2].toExponential(3);
    element("count").textContent = String(count);
    document.body.dataset.sequence = String(state.sequence);
  }

  function moveOrigin(follow, centre) {
    // Following a body, the camera keeps its place relative to the body,
    // which stays at the origin. When the origin changes to another body (or
    // back to none), the camera moves by the change, so the view does not
    // jump, and then looks at the new body.
    if (state.centre !== null && follow !== state.follow) {
      const shift = new THREE.Vector3(state.centre[0] - centre[0], state.centre[1] - centre[1],
                                      state.centre[2] - centre[2]);
      camera.position.add(shift);
      controls.target.add(shift);
      if (follow >= 0) {
        camera.position.sub(controls.target);
        controls.target.set(0, 0, 0);
      }
      trail.filled = 0;
      controls.update();
    }
    state.follow = follow;
    state.centre = centre;
    const select = element("follow");
    if (document.activeElement !== select && select.value !== String(follow)) {
      select.value = [...select.options].some((o) => o.value === String(follow)) ? String(follow) : "-1";
    }
  }

  function showControl(response) {
    const paused = response.headers.get("X-Orrery-Paused") === "1";
    state.paused = paused;
    element("pause").textContent = paused ? "resume" : "pause";
    const rate = Number(response.headers.get("X-Orrery-Steps-Per-Second") || 0);
    element("rate").textContent = paused ? "0" : rate.toPrecision(4);
    element("state").textContent = state.finished ? "finished" : paused ? "paused" : "running";
    // The run's speed limit, whoever set it (this page, another, a script).
    if (document.activeElement !== speed) {
      const limit = Number(response.headers.get("X-Orrery-Speed") || 0);
      speed.value = limit > 0 ? String(Math.min(Number(speed.max) - 1, Math.round(12 * Math.log10(limit)))) : speed.max;
      element("speedText").textContent = limit > 0 ? limit.toPrecision(3) + " steps/s" : "full";
    }
  }

  async function poll() {
    for (;;) {
      try {
        const response = await fetch("frame?" + query + "&after=" + state.sequence, { cache: "no-store" });
        if (response.status === 200) {
          const buffer = await response.arrayBuffer();
          const began = performance.now();
          show(buffer);
          document.body.dataset.showMs = (performance.now() - began).toFixed(2);
          document.body.dataset.updates = String(Number(document.body.dataset.updates || 0) + 1);
        }
        if (response.status === 200 || response.status === 204) {
          showControl(response);
        } else {
          element("state").textContent = "refused (" + response.status + ")";
        }
        if (response.status !== 200) await new Promise((done) => setTimeout(done, 50));
      } catch (error) {
        element("state").textContent = "disconnected";
        await new Promise((done) => setTimeout(done, 500));
      }
      // One frame at a time: the next is asked for once this one is drawn.
      await new Promise((done) => requestAnimationFrame(done));
    }
  }

  function control(parameters) {
    return fetch("control?" + query + "&" + parameters, { method: "POST" });
  }
  element("pause").addEventListener("click", () => control("pause=" + (state.paused ? "0" : "1")));
  const speed = element("speed");
  function stepsPerSecond() {
    const v = Number(speed.value);
    return v >= Number(speed.max) ? 0 : Math.round(Math.pow(10, v / 12));
  }
  speed.addEventListener("input", () => {
    const rate = stepsPerSecond();
    element("speedText").textContent = rate === 0 ? "full" : rate + " steps/s";
  });
  speed.addEventListener("change", () => control("speed=" + stepsPerSecond()));
  element("follow").addEventListener("change", () => control("follow=" + element("follow").value));

  window.addEventListener("resize", () => {
    camera.aspect = window.innerWidth / window.innerHeight;
    camera.updateProjectionMatrix();
    renderer.setSize(window.innerWidth, window.innerHeight);
  });

  let frames = 0;
  let since = performance.now();
  function draw() {
    requestAnimationFrame(draw);
    controls.update();
    renderer.render(scene, camera);
    ++frames;
    const now = performance.now();
    if (now - since >= 1000) {
      const fps = (1000 * frames) / (now - since);
      element("fps").textContent = fps.toFixed(1);
      document.body.dataset.fps = fps.toFixed(1);
      frames = 0;
      since = now;
    }
  }
  draw();
  poll();
})();
