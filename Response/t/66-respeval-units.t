# respeval in ground-motion units, its count, the plot written before the
# values, one-frequency plots, and the default range of a SAC PZ file.
use strict;
use warnings;
use Test::More;
use FindBin;
use File::Temp qw(tempdir);

my $data = "$FindBin::Bin/../../tests/data";
my $respeval = "$FindBin::Bin/../blib/script/respeval";
$respeval = "$FindBin::Bin/../bin/respeval" unless -e $respeval;
my @perl = ($^X, map { "-I$_" } @INC);
my $dir = tempdir(CLEANUP => 1);

sub run {
    my (@args) = @_;
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        open STDOUT, '>', "$dir/out" or die;
        open STDERR, '>', "$dir/err" or die;
        exec @perl, $respeval, @args;
        exit 127;
    }
    waitpid $pid, 0;
    my $rc = $? >> 8;
    my %t;
    for my $k (qw(out err)) { open my $fh, '<', "$dir/$k" or die; local $/; $t{$k} = <$fh> }
    return ($rc, $t{out}, $t{err});
}

# Rows of a CSV output: [f, amplitude, phase].
sub rows { my ($out) = @_; my @l = split /\n/, $out; shift @l; return map { [split /,/] } @l }

my $sel = '#IU.ANMO.00.BHZ@2013-01-01';
{
    # The same channel from SAC PZ (displacement) and StationXML (velocity),
    # in velocity, agree at the sensitivity frequency.
    my (undef, $sac) = run('--units', 'vel', '--format', 'csv', '--count', '1', '--fmin', '0.02',
                           "$data/sacpz/IU_ANMO_BH.sacpz$sel");
    my (undef, $xml) = run('--units', 'vel', '--format', 'csv', '--count', '1', '--fmin', '0.02',
                           "$data/stationxml/IU_ANMO_BH.xml$sel");
    my ($s) = rows($sac);
    my ($x) = rows($xml);
    ok(abs($s->[1] / $x->[1] - 1) < 1e-4, 'SAC PZ and StationXML agree in velocity at 0.02 Hz')
        or diag("$s->[1] against $x->[1]");
    ok(abs($s->[2] - $x->[2]) < 0.01, 'and in phase');

    my ($rc, $out) = run('--units', 'dis', '--count', '2', "$data/stationxml/IU_ANMO_BH.xml$sel");
    like((split /\n/, $out)[0], qr/^# amplitude in counts per m$/, 'the table names the units');
    ($rc, $out) = run('--units', 'vel', '--format', 'json', '--count', '2', "$data/stationxml/IU_ANMO_BH.xml$sel");
    like($out, qr{"amplitude_units": "counts per m/s"}, 'and JSON');

    my $err;
    ($rc, undef, $err) = run('--units', 'vel', "$data/stationxml/hydrophone_response_PA.xml");
    is($rc, 1, 'pressure does not convert to velocity');
    like($err, qr/\(pressure\), which does not convert to velocity/, 'saying so');
    ($rc, undef, $err) = run('--units', 'acc', '--linear', '--fmin', '0', "$data/stationxml/IU_ANMO_BH.xml$sel");
    is($rc, 1, 'dividing by i omega at 0 Hz fails');
    ($rc, undef, $err) = run('--units', 'vel', '--stage', '1', "$data/stationxml/IU_ANMO_BH.xml$sel");
    is($rc, 2, '--units converts the whole response only');
}

{
    my ($rc, $out) = run('--count', '1e2', '--format', 'csv', "$data/resp/RESP.BW.FURT..EHZ");
    is($rc, 0, '--count 1e2');
    is(scalar(rows($out)), 100, 'gives 100 frequencies');
    ($rc) = run('--count', '2.5', "$data/resp/RESP.BW.FURT..EHZ");
    is($rc, 2, 'a count that is no whole number is refused');
    ($rc) = run('--quiet', "$data/resp/RESP.BW.FURT..EHZ");
    is($rc, 2, '--quiet without --plot is refused');

    # A SAC PZ file's SAMPLE RATE (20 Hz) ends the default range at 10 Hz.
    ($rc, $out) = run('--format', 'csv', "$data/sacpz/IU_ANMO_BH.sacpz$sel");
    my @r = rows($out);
    is($r[-1][0], 10, 'the default range of a SAC PZ file ends at its Nyquist frequency');
}

SKIP: {
    skip 'gnuplot is not installed', 5 unless grep { -x "$_/gnuplot" } split /:/, $ENV{PATH} // '';
    my ($rc, $out, $err) = run('--count', '1', '--fmin', '1', '--plot', "$dir/one.png", "$data/resp/RESP.BW.FURT..EHZ");
    is($rc, 0, 'a one-frequency plot') or diag($err);
    ok(-s "$dir/one.png", 'draws its point');
    my $cmd = join ' ', map { "'$_'" } @perl, $respeval, '--plot', "$dir/head.png", "$data/resp/RESP.BW.FURT..EHZ";
    my $first = `$cmd 2>/dev/null | head -1`;
    ok(-s "$dir/head.png", 'the plot is written before the values, so | head leaves a whole image');
    ($rc, $out) = run('--quiet', '--plot', "$dir/q.png", "$data/resp/RESP.BW.FURT..EHZ");
    is($out, '', '--quiet prints no values');
    ok(-s "$dir/q.png", 'but writes the plot');
}

done_testing;
