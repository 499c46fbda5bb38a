// A game engine's host of the C# binding: the Sun, Earth, the Moon, Mars
// and Jupiter stepped from a fixed-update loop, with the simulation's units
// and the scene's scale kept apart.
//
//   mono FixedUpdateLoop.exe
//
// liborrery.so and liborrery-run.so must be on the native library search
// path (LD_LIBRARY_PATH; in Unity, Assets/Plugins/x86_64/).
//
// In Unity, SolarSystemBehaviour would derive from MonoBehaviour and the
// engine would call Start, FixedUpdate and OnDestroy itself; GameVector would
// be UnityEngine.Vector3 and each body's position would go to a Transform.
// Main below plays the engine: it calls them as Unity does, 50 fixed updates
// per second of game time.
//
// Units. The library fixes none: the simulation runs in astronomical units,
// days and solar masses, where G = k^2 with k = 0.01720209895 (Gauss's
// constant), so that an orbit of 1 AU takes a year. The scene has its own:
//   time:   one second of game time is DaysPerGameSecond simulated days, so
//           each fixed update of FixedDeltaTime seconds advances the
//           simulation by FixedDeltaTime * DaysPerGameSecond days, taken in
//           SubstepsPerUpdate equal steps (one driver call per update);
//   length: one AU is UnitsPerAu scene units (Unity: metres), kept small so
//           that single-precision scene coordinates hold the detail;
//   axes:   the simulation's ecliptic (x, y) plane with z towards its north
//           pole, a right-handed frame, becomes the scene's ground plane
//           (x, z) with y up, Unity's left-handed frame: scene (x, y, z) =
//           simulation (x, z, y) * UnitsPerAu.
// The simulation state stays in doubles inside the library; only what is
// drawn is converted, so the scale never costs accuracy.
using System;
using System.Globalization;
using Orrery;

public struct GameVector
{
    public float x, y, z;

    public GameVector(float x, float y, float z)
    {
        this.x = x;
        this.y = y;
        this.z = z;
    }

    public override string ToString()
    {
        return string.Format(CultureInfo.InvariantCulture, "({0:0.000}, {1:0.000}, {2:0.000})", x, y, z);
    }
}

public sealed class SolarSystemBehaviour : IDisposable
{
    // s of game time per fixed update (Unity's default). Unity's
    // Time.fixedDeltaTime is a float (0.0199999996): take the step from the
    // value set, in doubles, so that simulated time does not inherit the
    // float's rounding.
    public const double FixedDeltaTime = 0.02;
    public const double DaysPerGameSecond = 10.0;   // a simulated year in 36.5 s of play
    public const int SubstepsPerUpdate = 2;         // 0.1-day steps: 270 per orbit of the Moon
    public const double UnitsPerAu = 10.0;          // scene units per AU

    private const double Gauss = 0.01720209895;     // AU^1.5 / (day * solar mass^0.5)
    public const double G = Gauss * Gauss;          // AU^3 / (solar mass * day^2)

    public static readonly string[] Names = { "Sun", "Earth", "Moon", "Mars", "Jupiter" };
    private static readonly double[] Masses = { 1.0, 3.003489e-6, 3.694303e-8, 3.227151e-7, 9.547919e-4 };

    private Layer layer;
    private Run run;
    private BodyData[] bodies;
    public readonly GameVector[] ScenePositions = new GameVector[Names.Length];

    public double SimulatedDays
    {
        get { return run.Time; }
    }

    // Circular orbits in the ecliptic: Earth at 1 AU, the Moon about Earth
    // at 0.00257 AU, Mars at 1.524 AU, Jupiter at 5.203 AU, then the whole in
    // its centre-of-mass frame so that the system does not drift off screen.
    public void Start()
    {
        bodies = new BodyData[Names.Length];
        for (int k = 0; k < bodies.Length; ++k) bodies[k] = BodyData.Create(k + 1, Masses[k], BodyFlags.Attractor);
        PlaceOnCircle(1, 0, 1.0, 0.0);
        PlaceOnCircle(2, 1, 0.00257, 0.0);
        PlaceOnCircle(3, 0, 1.524, 2.0);
        PlaceOnCircle(4, 0, 5.203, 4.0);
        ToCentreOfMassFrame();

        layer = new Layer();
        layer.WriteBodies(bodies, BodyDataFields.All);
        double dt = FixedDeltaTime * DaysPerGameSecond / SubstepsPerUpdate;
        run = new Run(layer, IntegratorType.VelocityVerlet, dt, SimulationParameters.Create(G));
        UpdateScene();
    }

    // One driver call per fixed update, whatever the number of substeps (the
    // driver keeps to the stepping protocol and allocates nothing), then the
    // positions read back for drawing.
    public void FixedUpdate()
    {
        run.Steps(SubstepsPerUpdate);
        layer.ReadBodies(bodies, BodyDataFields.Position | BodyDataFields.Velocity);
        UpdateScene();
    }

    public void OnDestroy()
    {
        Dispose();
    }

    public void Dispose()
    {
        if (run != null) run.Dispose();
        if (layer != null) layer.Dispose();
        run = null;
        layer = null;
    }

    public Vector3d SimulationPosition(int k)
    {
        return bodies[k].Position;
    }

    // Kinetic plus potential energy, in solar masses AU^2 / day^2.
    public double Energy()
    {
        double energy = 0.0;
        for (int i = 0; i < bodies.Length; ++i)
        {
            Vector3d v = bodies[i].Velocity;
            energy += 0.5 * bodies[i].Mass * (v.x * v.x + v.y * v.y + v.z * v.z);
            for (int j = i + 1; j < bodies.Length; ++j)
            {
                energy -= G * bodies[i].Mass * bodies[j].Mass / Distance(bodies[i].Position, bodies[j].Position);
            }
        }
        return energy;
    }

    public static double Distance(Vector3d a, Vector3d b)
    {
        double x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
        return Math.Sqrt(x * x + y * y + z * z);
    }

    // Simulation (x, y, z) in AU to scene (x, z, y) in scene units.
    public static GameVector ToScene(Vector3d p)
    {
        return new GameVector((float)(p.x * UnitsPerAu), (float)(p.z * UnitsPerAu), (float)(p.y * UnitsPerAu));
    }

    private void UpdateScene()
    {
        for (int k = 0; k < bodies.Length; ++k) ScenePositions[k] = ToScene(bodies[k].Position);
    }

    private void PlaceOnCircle(int k, int centre, double radius, double phase)
    {
        Vector3d c = bodies[centre].Position, w = bodies[centre].Velocity;
        double speed = Math.Sqrt(G * (Masses[centre] + Masses[k]) / radius);
        bodies[k].Position = new Vector3d(c.x + radius * Math.Cos(phase), c.y + radius * Math.Sin(phase), c.z);
        bodies[k].Velocity = new Vector3d(w.x - speed * Math.Sin(phase), w.y + speed * Math.Cos(phase), w.z);
    }

    private void ToCentreOfMassFrame()
    {
        double mass = 0.0, px = 0, py = 0, pz = 0, vx = 0, vy = 0, vz = 0;
        foreach (BodyData b in bodies)
        {
            mass += b.Mass;
            px += b.Mass * b.Position.x; py += b.Mass * b.Position.y; pz += b.Mass * b.Position.z;
            vx += b.Mass * b.Velocity.x; vy += b.Mass * b.Velocity.y; vz += b.Mass * b.Velocity.z;
        }
        for (int k = 0; k < bodies.Length; ++k)
        {
            Vector3d p = bodies[k].Position, v = bodies[k].Velocity;
            bodies[k].Position = new Vector3d(p.x - px / mass, p.y - py / mass, p.z - pz / mass);
            bodies[k].Velocity = new Vector3d(v.x - vx / mass, v.y - vy / mass, v.z - vz / mass);
        }
    }
}

public static class FixedUpdateLoop
{
    public static int Main()
    {
        // One simulated year of Earth: 365.25 days at 0.2 days per update.
        int updates = (int)Math.Round(365.25 / (SolarSystemBehaviour.FixedDeltaTime * SolarSystemBehaviour.DaysPerGameSecond));
        using (var system = new SolarSystemBehaviour())
        {
            system.Start();
            Vector3d earthStart = system.SimulationPosition(1);
            double initialEnergy = system.Energy();
            double closestMoon = double.MaxValue, farthestMoon = 0.0;
            Console.WriteLine("update 0: Earth at " + system.ScenePositions[1] + " scene units");
            for (int update = 1; update <= updates; ++update)
            {
                system.FixedUpdate();
                double moon = SolarSystemBehaviour.Distance(system.SimulationPosition(1), system.SimulationPosition(2));
                closestMoon = Math.Min(closestMoon, moon);
                farthestMoon = Math.Max(farthestMoon, moon);
                if (update % 500 == 0) Console.WriteLine("update " + update + ": Earth at " + system.ScenePositions[1]);
            }
            double energyError = Math.Abs(system.Energy() - initialEnergy) / Math.Abs(initialEnergy);
            double earthReturn = SolarSystemBehaviour.Distance(system.SimulationPosition(1), earthStart);
            Console.WriteLine(string.Format(CultureInfo.InvariantCulture,
                "{0} fixed updates of {1} s: {2:0.###} game seconds, {3:0.##} simulated days in steps of {4} days",
                updates, SolarSystemBehaviour.FixedDeltaTime, updates * SolarSystemBehaviour.FixedDeltaTime,
                system.SimulatedDays, SolarSystemBehaviour.FixedDeltaTime * SolarSystemBehaviour.DaysPerGameSecond /
                SolarSystemBehaviour.SubstepsPerUpdate));
            Console.WriteLine(string.Format(CultureInfo.InvariantCulture,
                "Earth back after a year: {0:0.0000} AU ({1:0.000} scene units) from its start",
                earthReturn, earthReturn * SolarSystemBehaviour.UnitsPerAu));
            Console.WriteLine(string.Format(CultureInfo.InvariantCulture,
                "Moon from Earth: {0:0.000000} to {1:0.000000} AU", closestMoon, farthestMoon));
            Console.WriteLine(string.Format(CultureInfo.InvariantCulture, "energy error: {0:0.000e+00} (relative)",
                energyError));
            system.OnDestroy();
            // A year brings Earth back near its start (Mars, Jupiter and the
            // Moon pull it a little aside), the Moon stays in orbit, and the
            // symplectic steps keep the energy.
            bool passed = energyError < 1e-9 && earthReturn < 0.05 && farthestMoon < 0.003 && closestMoon > 0.002;
            Console.WriteLine(passed ? "checks: passed" : "checks: FAILED");
            return passed ? 0 : 1;
        }
    }
}
