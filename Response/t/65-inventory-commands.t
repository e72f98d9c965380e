# respeval --channels and --check: the listing of files in its three
# formats, the findings and the exit codes.
use strict;
use warnings;
use Test::More;
use FindBin;
use File::Temp qw(tempdir);
use lib "$FindBin::Bin/lib";
use RespTest qw(run_respeval);

my $data = "$FindBin::Bin/../../tests/data";

# Runs respeval; returns (exit code, stdout, stderr).

{
    my ($rc, $out, $err) = run_respeval('--channels', "$data/stationxml/IU_ANMO_BH.xml", "$data/stationxml/only_soh.xml");
    is($rc, 0, '--channels exits 0') or diag($err);
    my @lines = split /\n/, $out;
    is(scalar @lines, 1 + 9 + 2, 'a header and one line per epoch');
    like($lines[1], qr{IU_ANMO_BH\.xml#IU\.ANMO\.00\.BH1\@2012-03-12T20:28:00\s+2012-03-12T20:28:00 to open\s+20 Hz\s+M/S -> COUNTS\s+3\.45661e\+09 at 0\.02 Hz\s+3\s+34\.945981\s+-106\.457133\s+1671\s+145\s+328\s+0\s+Geotech KS-54000 Borehole Seismometer\s+-$},
        'selector, epoch, rate, units, sensitivity, stages, place, orientation, sensor, datalogger');
    like($out, qr/ACE\@2010-01-08T00:00:00 .* no response$/m, 'an epoch without a response says so');
    is($err, '', 'no progress line when standard error is no terminal');

    ($rc, $out) = run_respeval('--channels', '--format', 'csv', "$data/resp/RESP.CT.SAVY..BHE");
    my @csv = split /\n/, $out;
    is($csv[0], 'selector,network,station,location,channel,start,end,sample_rate,input_units,output_units,'
        . 'sensitivity,sensitivity_frequency,stages,latitude,longitude,elevation,depth,azimuth,dip,stated_sample_rate,'
        . 'sensor,datalogger,input_units_description,output_units_description,note', 'CSV header');
    like($csv[2], qr{#CT\.SAVY\.\.BHE\@1995-08-15T18:50:55/1995-10-29T00:00:00,CT,SAVY,,BHE,1995-08-15T18:50:55,1995-10-29T00:00:00,20,M/S,COUNTS,786432000,5,10,,,,,,,0,,,,,$},
        'the nested epoch with its exact selector; RESP states no place');

    ($rc, $out) = run_respeval('--channels', '--format', 'json', "$data/resp/RESP.CT.SAVY..BHE");
    require JSON::PP;
    my $rows = JSON::PP->new->decode($out);
    is(scalar @$rows, 2, 'JSON: one object per epoch');
    is($rows->[1]{stages}, 10, 'with its fields');
    ok(exists $rows->[1]{latitude} && !defined $rows->[1]{latitude}, 'an unstated latitude is null');

    # A selector names a set of epochs: patterns in the codes, a window of time.
    ($rc, $out, $err) = run_respeval('--channels', '--format', 'json',
                                     "$data/stationxml/IU_ANMO_BH.xml#IU.ANMO.*.BHZ\@2013-01-01~2015-01-01");
    is($rc, 0, '--channels of a selector') or diag($err);
    $rows = JSON::PP->new->decode($out);
    is_deeply([map { $_->{selector} =~ s/.*#//r } @$rows],
              ['IU.ANMO.00.BHZ@2012-03-12T20:28:00', 'IU.ANMO.10.BHZ@2012-03-13T08:10:00',
               'IU.ANMO.10.BHZ@2014-08-12T00:00:00'], 'the epochs it matches, each with its own selector');
    is_deeply([@{ $rows->[2] }{qw(latitude longitude elevation depth azimuth dip stated_sample_rate sensor
                                  input_units_description output_units_description)}],
              [34.94591, -106.4572, 1789.3, 31.4, 0, -90, 40, 'T120 post hole, quiet',
               'Velocity in Meters Per Second', 'Digital Counts'], 'the StationXML channel\'s fields');
    ($rc, $out, $err) = run_respeval('--channels', "$data/stationxml/IU_ANMO_BH.xml#IU.ANMO.??.LHZ");
    is($rc, 1, 'a selector that matches nothing fails');
    like($err, qr/no channel epoch matches 'IU\.ANMO\.\?\?\.LHZ'; the file holds 9:/, 'listing the file\'s epochs');

    ($rc, $out, $err) = run_respeval('--channels', "$data/none.xml");
    is($rc, 1, 'a file that cannot be listed exits 1');
    like($err, qr/none\.xml: cannot open/, 'with the message');
}

{
    my ($rc, $out, $err) = run_respeval('--check', "$data/resp/RESP.BW.FURT..EHZ");
    is($rc, 3, 'warnings exit 3') or diag($err);
    like($out, qr{^\S+RESP\.BW\.FURT\.\.EHZ#BW\.FURT\.\.EHZ\@2001-01-01T00:00:00: stage 1: warning gain-frequency: gain given at 2 Hz, A0 at 3 Hz, where the stage is not flat: \|P\| differs by 2\.59113 %$}m,
        'one line per finding: file, selector, stage, severity, code, figures');
    like($out, qr/: stage 4: note fir-sum: the 285 taps sum to 1\.00558/, 'a note');

    ($rc, $out) = run_respeval('--check', "$data/resp/RESP.HAW.CO.00.HHZ.counts");
    is($rc, 0, 'notes alone exit 0');

    ($rc, $out, $err) = run_respeval('--check', "$data/resp/RESP.BW.FURT..EHZ", "$data/none.xml");
    is($rc, 1, 'a load failure exits 1, over the warnings');

    ($rc, $out, $err) = run_respeval('--check', "$data/resp/RESP.ANMO.IU._.BH_#IU.ANMO.10.BHZ\@2003-01-01");
    like($out, qr/IU\.ANMO\.10\.BHZ\@2003-01-01: stage 1: warning gain-frequency/, 'a selected epoch');
    ($rc, $out, $err) = run_respeval('--check', "$data/resp/RESP.ANMO.IU._.BH_#IU.ANMO.10.BH?\@2003-01-01~2005-01-01");
    my %checked = map { m{#(\S+?): } ? ($1 => 1) : () } grep { !/ epochs? checked: / } split /\n/, $out;
    is_deeply([sort keys %checked], ['IU.ANMO.10.BH1@2004-08-06T16:00:00', 'IU.ANMO.10.BH2@2004-08-06T16:00:00',
                                     'IU.ANMO.10.BHZ@2002-11-19T21:07:00'],
              'a selector of several epochs checks each, under its own selector') or diag($out, $err);

    ($rc, undef, $err) = run_respeval('--check', '--frmat', 'csv', "$data/resp/RESP.BW.FURT..EHZ");
    is($rc, 2, 'a misspelt option');
    ($rc, undef, $err) = run_respeval('--channels', '--fmin', '1', "$data/resp/RESP.BW.FURT..EHZ");
    is($rc, 2, 'nor --fmin with --channels');
    like($err, qr/--fmin does not apply to --channels/, 'saying so');
}

# The filters, the formats and the summary line.
{
    my $furt = "$data/resp/RESP.BW.FURT..EHZ";
    my $savy = "$data/resp/RESP.CT.SAVY..BHE";
    my ($rc, $all) = run_respeval('--check', $furt, $savy);
    my @all = grep { !/ checked: / } split /\n/, $all;
    my %summary = map { /^(\S+): (\d+ epochs? checked: .*)$/ ? ($1 => $2) : () } split /\n/, $all;
    is($summary{$furt}, '1 epoch checked: 0 errors, 2 warnings, 2 notes', 'a summary line per name')
        or diag($all);
    is($summary{$savy}, '2 epochs checked: 0 errors, 1 warning, 0 notes', 'its epochs counted, and across them')
        or diag($all);
    like($all, qr{^\Q$savy\E: epochs: warning overlap: CT\.SAVY\.\.BHE: 2 of its 2 epochs overlap another; }m,
         'overlapping epochs of one code, once for the file');

    my @cases = (
        # options, what each finding shown must match, how many, the exit code
        [[qw(--severity warning)], qr/: (?:warning|error) /, 3, 3],
        [[qw(--severity error)], qr/: error /, 0, 0],
        [[qw(--code fir-sum)], qr/: note fir-sum: /, 1, 0],
        [[qw(--code fir-sum,overlap)], qr/: (?:note fir-sum|warning overlap): /, 2, 3],
        [[qw(--code fir-sum --code overlap)], qr/: (?:note fir-sum|warning overlap): /, 2, 3],
        [[qw(--code delay --severity warning)], qr/never/, 0, 0],
    );
    for my $c (@cases) {
        my ($opts, $each, $count, $want_rc) = @$c;
        my ($rc, $out, $err) = run_respeval('--check', @$opts, $furt, $savy);
        my @lines = grep { !/ checked: / } split /\n/, $out;
        my @bad = grep { $_ !~ $each } @lines;
        is(scalar @lines, $count, "@$opts: $count findings") or diag($out, $err);
        is("@bad", '', "@$opts: only those");
        is($rc, $want_rc, "@$opts: exit $want_rc");
        like($out, qr/^\Q$furt\E: 1 epoch checked: 0 errors, 2 warnings, 2 notes, \d+ shown$/m,
             "@$opts: the summary counts them all, and those shown");
    }

    ($rc, my $csv) = run_respeval('--check', '--format', 'csv', $furt, $savy);
    my @rows = split /\n/, $csv;
    is($rows[0], 'selector,stage,severity,code,text', 'CSV header');
    is(scalar @rows, 1 + @all, 'one row per finding, no summary');
    like($rows[2], qr{^\S+#BW\.FURT\.\.EHZ\@2001-01-01T00:00:00,1,warning,gain-frequency,"gain given at 2 Hz, A0 at 3 Hz, }, 'a row');

    ($rc, my $json) = run_respeval('--check', '--format', 'json', '--severity', 'warning', $furt, $savy);
    require JSON::PP;
    my $report = JSON::PP->new->decode($json);
    is_deeply([map { [@$_{qw(name epochs error warning note shown)}] } @$report],
              [[$furt, 1, 0, 2, 2, 2], [$savy, 2, 0, 1, 0, 1]], 'JSON: per name its counts');
    is_deeply([sort keys %{ $report->[0]{findings}[0] }], [qw(code selector severity stage text)], 'and its findings');

    my $err;
    ($rc, undef, $err) = run_respeval('--check', '--severity', 'loud', $furt);
    is($rc, 2, 'an unknown severity');
    like($err, qr/severity must be note, warning or error, not 'loud'/, 'said');
    ($rc, undef, $err) = run_respeval('--check', '--code', 'a0,nope', $furt);
    is($rc, 2, 'an unknown code');
    like($err, qr/no finding has the code 'nope'; the codes: a0, a0-replaced, /, 'said, with the codes');
    ($rc, undef, $err) = run_respeval('--severity', 'note', $furt);
    is($rc, 2, '--severity without --check');
    like($err, qr/--severity filters the findings of --check/, 'said');
}

# The check's POD tables every code the library gives, with its severities.
{
    require Response::Inventory;
    my $pm = "$FindBin::Bin/../lib/Response/Inventory.pm";
    open my $fh, '<', $pm or die "$pm: $!";
    my $pod = do { local $/; <$fh> };
    my ($table) = $pod =~ /^=head2 \$e->check\n(.*?)^=head2/ms;
    my %documented = map { /^  ([a-z0-9-]+)\s/ ? ($1 => 1) : () } split /\n/, $table // '';
    $documented{overlap} = 1 if $pod =~ /^=head2 Response::Inventory::check_epochs\(NAME\)\n.*?C<overlap>/ms;
    is(join(' ', sort keys %documented), join(' ', sort(Response::Inventory::finding_codes())),
       'the POD names every finding code');
}

done_testing;
