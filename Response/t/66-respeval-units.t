# respeval in ground-motion units, its count, the plot written before the
# values, one-frequency plots, and the default range of a SAC PZ file.
use strict;
use warnings;
use Test::More;
use FindBin;
use File::Temp qw(tempdir);
use lib "$FindBin::Bin/lib";
use RespTest qw(run_respeval);

my $data = "$FindBin::Bin/../../tests/data";
my $dir = tempdir(CLEANUP => 1);


# Rows of a CSV output: [f, amplitude, phase].
sub rows { my ($out) = @_; my @l = split /\n/, $out; shift @l; return map { [split /,/] } @l }

my $sel = '#IU.ANMO.00.BHZ@2013-01-01';
{
    # The same channel from SAC PZ (displacement) and StationXML (velocity),
    # in velocity, agree at the sensitivity frequency.
    my (undef, $sac) = run_respeval('--units', 'vel', '--format', 'csv', '--count', '1', '--fmin', '0.02',
                           "$data/sacpz/IU_ANMO_BH.sacpz$sel");
    my (undef, $xml) = run_respeval('--units', 'vel', '--format', 'csv', '--count', '1', '--fmin', '0.02',
                           "$data/stationxml/IU_ANMO_BH.xml$sel");
    my ($s) = rows($sac);
    my ($x) = rows($xml);
    ok(abs($s->[1] / $x->[1] - 1) < 1e-4, 'SAC PZ and StationXML agree in velocity at 0.02 Hz')
        or diag("$s->[1] against $x->[1]");
    ok(abs($s->[2] - $x->[2]) < 0.01, 'and in phase');

    my ($rc, $out) = run_respeval('--units', 'dis', '--count', '2', "$data/stationxml/IU_ANMO_BH.xml$sel");
    like((split /\n/, $out)[0], qr/^# amplitude in counts per m$/, 'the table names the units');
    ($rc, $out) = run_respeval('--units', 'vel', '--format', 'json', '--count', '2', "$data/stationxml/IU_ANMO_BH.xml$sel");
    like($out, qr{"amplitude_units": "counts per m/s"}, 'and JSON');

    my $err;
    ($rc, undef, $err) = run_respeval('--units', 'vel', "$data/stationxml/hydrophone_response_PA.xml");
    is($rc, 1, 'pressure does not convert to velocity');
    like($err, qr/\(pressure\), which does not convert to velocity/, 'saying so');
    ($rc, $out, $err) = run_respeval('--units', 'acc', '--linear', '--fmin', '0', '--format', 'csv',
                                     "$data/stationxml/IU_ANMO_BH.xml$sel");
    is($rc, 0, 'dividing by i omega at 0 Hz') or diag($err);
    is((rows($out))[0][1], 0, 'gives 0, as the field\'s evaluators give it');
    ($rc, undef, $err) = run_respeval('--units', 'vel', '--stage', '1', "$data/stationxml/IU_ANMO_BH.xml$sel");
    is($rc, 2, '--units converts the whole response only');
}

{
    my ($rc, $out) = run_respeval('--count', '1e2', '--format', 'csv', "$data/resp/RESP.BW.FURT..EHZ");
    is($rc, 0, '--count 1e2');
    is(scalar(rows($out)), 100, 'gives 100 frequencies');
    ($rc) = run_respeval('--count', '2.5', "$data/resp/RESP.BW.FURT..EHZ");
    is($rc, 2, 'a count that is no whole number is refused');
    ($rc) = run_respeval('--quiet', "$data/resp/RESP.BW.FURT..EHZ");
    is($rc, 2, '--quiet without --plot is refused');

    # A SAC PZ file's SAMPLE RATE (20 Hz) ends the default range at 10 Hz.
    ($rc, $out) = run_respeval('--format', 'csv', "$data/sacpz/IU_ANMO_BH.sacpz$sel");
    my @r = rows($out);
    is($r[-1][0], 10, 'the default range of a SAC PZ file ends at its Nyquist frequency');
}

SKIP: {
    skip 'gnuplot is not installed', 5 unless grep { -x "$_/gnuplot" } split /:/, $ENV{PATH} // '';
    my ($rc, $out, $err) = run_respeval('--count', '1', '--fmin', '1', '--plot', "$dir/one.png", "$data/resp/RESP.BW.FURT..EHZ");
    is($rc, 0, 'a one-frequency plot') or diag($err);
    ok(-s "$dir/one.png", 'draws its point');
    my $respeval = -e "$FindBin::Bin/../blib/script/respeval" ? "$FindBin::Bin/../blib/script/respeval"
                                                               : "$FindBin::Bin/../bin/respeval";
    my $cmd = join ' ', map { "'$_'" } $^X, (map { "-I$_" } @INC), $respeval, '--plot', "$dir/head.png",
        "$data/resp/RESP.BW.FURT..EHZ";
    my $first = `$cmd 2>/dev/null | head -1`;
    ok(-s "$dir/head.png", 'the plot is written before the values, so | head leaves a whole image');
    ($rc, $out) = run_respeval('--quiet', '--plot', "$dir/q.png", "$data/resp/RESP.BW.FURT..EHZ");
    is($out, '', '--quiet prints no values');
    ok(-s "$dir/q.png", 'but writes the plot');
}

done_testing;
