// The outer solar system through the C# binding: the Sun, the four giant
// planets and Pluto for 400,000 days with the Forest-Ruth integrator, in
// steps of 10 days. Prints the relative energy error and Jupiter's period,
// measured from its crossings of its initial direction.
//
//   mono OuterSolarSystem.exe [path/to/outer_solar_system.csv]
//
// liborrery.so must be on the native library search path (LD_LIBRARY_PATH).
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Text.RegularExpressions;
using Orrery;

public static class OuterSolarSystem
{
    private const double Dt = 10.0;          // days
    private const int Steps = 40000;         // 400,000 days, 92 orbits of Jupiter
    private const int EnergyStride = 20;     // 2,000 energy samples over the run
    private const double ReferencePeriod = 4332.6;  // Jupiter's sidereal period, days

    public static int Main(string[] arguments)
    {
        string path = arguments.Length > 0 ? arguments[0] : Path.Combine("data", "outer_solar_system.csv");
        List<string> names;
        double g;
        BodyData[] bodies = ReadScenario(path, out names, out g);
        ToCentreOfMassFrame(bodies);
        int sun = names.IndexOf("Sun");
        int jupiter = names.IndexOf("Jupiter");

        SimulationParameters parameters = SimulationParameters.Create(g);
        using (var layer = new Layer())
        {
            layer.WriteBodies(bodies, BodyDataFields.All);
            double initialEnergy = Energy(bodies, g);
            double finalError = 0.0, largestError = 0.0;
            int samples = 1;
            var period = new PeriodTracker(bodies[sun], bodies[jupiter]);

            using (var run = new Run(layer, IntegratorType.ForestRuth, Dt, parameters))
            for (int step = 1; step <= Steps; ++step)
            {
                // The driver takes the step, keeping to the stepping protocol.
                run.Steps(1);
                layer.ReadBodies(bodies, BodyDataFields.Position | BodyDataFields.Velocity);
                period.Add(step * Dt, bodies[sun], bodies[jupiter]);
                if (step % EnergyStride == 0)
                {
                    finalError = Math.Abs(Energy(bodies, g) - initialEnergy) / Math.Abs(initialEnergy);
                    largestError = Math.Max(largestError, finalError);
                    ++samples;
                }
            }

            Console.WriteLine(string.Format(CultureInfo.InvariantCulture,
                "scenario: outer solar system, {0} bodies, G = {1}", bodies.Length, g.ToString("R", CultureInfo.InvariantCulture)));
            Console.WriteLine(string.Format(CultureInfo.InvariantCulture,
                "integrator: Forest-Ruth, dt = {0} days, {1} steps to t = {2} days", Dt, Steps, Dt * Steps));
            Console.WriteLine("library: built " + Library.BuildTime);
            Console.WriteLine(string.Format(CultureInfo.InvariantCulture,
                "energy error: final {0:0.000e+00}, max {1:0.000e+00} (relative, {2} samples)",
                finalError, largestError, samples));
            double mean = period.MeanPeriod;
            Console.WriteLine(string.Format(CultureInfo.InvariantCulture,
                "Jupiter period: {0:0.00} days over {1} revolutions; reference {2:0.0} days, difference {3:+0.0000;-0.0000}%",
                mean, period.Revolutions, ReferencePeriod, (mean / ReferencePeriod - 1.0) * 100.0));
        }
        return 0;
    }

    // name,mass,x,y,z,vx,vy,vz per line; "#" lines are comments, one of them "G = <number>".
    private static BodyData[] ReadScenario(string path, out List<string> names, out double g)
    {
        names = new List<string>();
        g = double.NaN;
        var bodies = new List<BodyData>();
        foreach (string line in File.ReadAllLines(path))
        {
            string text = line.Trim();
            if (text.StartsWith("#"))
            {
                Match m = Regex.Match(text, @"G = ([0-9.eE+-]+)");
                if (m.Success && double.IsNaN(g)) g = double.Parse(m.Groups[1].Value, CultureInfo.InvariantCulture);
                continue;
            }
            if (text.Length == 0 || text.StartsWith("name,")) continue;
            string[] cells = text.Split(',');
            Func<int, double> number = k => double.Parse(cells[k], CultureInfo.InvariantCulture);
            BodyData body = BodyData.Create(bodies.Count, number(1), BodyFlags.Attractor);
            body.Position = new Vector3d(number(2), number(3), number(4));
            body.Velocity = new Vector3d(number(5), number(6), number(7));
            bodies.Add(body);
            names.Add(cells[0]);
        }
        if (double.IsNaN(g)) throw new InvalidDataException(path + " gives no \"G = ...\" comment");
        return bodies.ToArray();
    }

    private static void ToCentreOfMassFrame(BodyData[] bodies)
    {
        double mass = 0.0;
        Vector3d p = new Vector3d(), v = new Vector3d();
        foreach (BodyData b in bodies)
        {
            mass += b.Mass;
            p = new Vector3d(p.x + b.Mass * b.Position.x, p.y + b.Mass * b.Position.y, p.z + b.Mass * b.Position.z);
            v = new Vector3d(v.x + b.Mass * b.Velocity.x, v.y + b.Mass * b.Velocity.y, v.z + b.Mass * b.Velocity.z);
        }
        p = new Vector3d(p.x / mass, p.y / mass, p.z / mass);
        v = new Vector3d(v.x / mass, v.y / mass, v.z / mass);
        for (int k = 0; k < bodies.Length; ++k)
        {
            bodies[k].Position = new Vector3d(bodies[k].Position.x - p.x, bodies[k].Position.y - p.y,
                                              bodies[k].Position.z - p.z);
            bodies[k].Velocity = new Vector3d(bodies[k].Velocity.x - v.x, bodies[k].Velocity.y - v.y,
                                              bodies[k].Velocity.z - v.z);
        }
    }

    // Kinetic energy plus the pair potential -G m_i m_j / r of the library's force.
    private static double Energy(BodyData[] bodies, double g)
    {
        double kinetic = 0.0, potential = 0.0;
        for (int i = 0; i < bodies.Length; ++i)
        {
            Vector3d v = bodies[i].Velocity;
            kinetic += 0.5 * bodies[i].Mass * (v.x * v.x + v.y * v.y + v.z * v.z);
            double row = 0.0;
            for (int j = i + 1; j < bodies.Length; ++j)
            {
                double dx = bodies[j].Position.x - bodies[i].Position.x;
                double dy = bodies[j].Position.y - bodies[i].Position.y;
                double dz = bodies[j].Position.z - bodies[i].Position.z;
                row += bodies[j].Mass / Math.Sqrt(dx * dx + dy * dy + dz * dz);
            }
            potential -= g * bodies[i].Mass * row;
        }
        return kinetic + potential;
    }

    // The times at which the body, seen from the centre, crosses its initial
    // direction in the plane of its initial orbit, interpolated in the step.
    private sealed class PeriodTracker
    {
        private readonly double[] e1 = new double[3], e2 = new double[3];
        private double lastTime, lastAngle;
        private double lastCrossing;

        public int Revolutions { get; private set; }

        public double MeanPeriod
        {
            get { return Revolutions == 0 ? double.NaN : lastCrossing / Revolutions; }
        }

        public PeriodTracker(BodyData centre, BodyData body)
        {
            double[] r = Relative(centre.Position, body.Position);
            double[] v = Relative(centre.Velocity, body.Velocity);
            double[] h = Cross(r, v);
            Scale(r, 1.0 / Norm(r), e1);
            double[] second = Cross(h, e1);
            Scale(second, 1.0 / Norm(second), e2);
        }

        public void Add(double time, BodyData centre, BodyData body)
        {
            double[] r = Relative(centre.Position, body.Position);
            double angle = Math.Atan2(Dot(r, e2), Dot(r, e1));
            // The angle passes 0 upwards once a revolution; its jump from +pi
            // to -pi half a revolution later is no crossing.
            if (lastAngle < 0.0 && angle >= 0.0 && angle - lastAngle < Math.PI)
            {
                lastCrossing = lastTime + (time - lastTime) * (-lastAngle / (angle - lastAngle));
                ++Revolutions;
            }
            lastTime = time;
            lastAngle = angle;
        }

        private static double[] Relative(Vector3d origin, Vector3d point)
        {
            return new[] { point.x - origin.x, point.y - origin.y, point.z - origin.z };
        }

        private static double Dot(double[] a, double[] b)
        {
            return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        }

        private static double Norm(double[] a)
        {
            return Math.Sqrt(Dot(a, a));
        }

        private static double[] Cross(double[] a, double[] b)
        {
            return new[] { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] };
        }

        private static void Scale(double[] a, double s, double[] result)
        {
            for (int k = 0; k < 3; ++k) result[k] = a[k] * s;
        }
    }
}
